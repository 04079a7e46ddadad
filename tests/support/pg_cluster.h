// A throwaway PostgreSQL cluster for tests: made with initdb in a fresh
// temporary directory, listening only on a Unix socket there, and stopped and
// removed when the object goes away. A guard process stops and removes it as
// well when the test process dies without getting that far, so a crashed or
// killed test leaves no server behind. As root, the cluster runs as the
// postgres user (the server refuses to run as root).
#pragma once

#include <string>

namespace tarnwick::testsupport {

class PgCluster {
public:
    struct Options {
        // Off: commits are not forced to disk, which makes tests faster.
        // Benchmarks that compare durable stores turn it on.
        bool durable = false;
    };

    PgCluster() : PgCluster(Options{}) {}
    explicit PgCluster(const Options& options);
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // Empty when the cluster runs; otherwise what went wrong.
    const std::string& failure() const { return failure_; }

    // A key=value connection text for a database of the cluster.
    std::string conninfo(const std::string& database = "postgres") const;
    // Makes a new, empty database and gives its connection text.
    std::string newDatabase();

private:
    void start(const Options& options);
    void startGuard();

    std::string dir_;
    std::string failure_;
    int guardPipe_ = -1;  // closing it tells the guard to stop the cluster
    int guardPid_ = -1;
    int databases_ = 0;
};

}  // namespace tarnwick::testsupport
