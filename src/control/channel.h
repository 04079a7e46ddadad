// The local control channel of a running server: a stream socket named
// control.sock in the data directory. Only the account that runs the server
// can use it: the socket file is made owner-only before the server listens,
// inside the data directory that is owner-only too, and the server drops a
// connection from any other account but the administrator's. The client in
// turn sends nothing until it has checked that the server runs as the data
// directory's owner. No network port and no secret of its own.
//
// A connection carries one request line and one answer; the server closes
// it after answering. A request to follow (streams(op)) is the exception:
// after its answer the server keeps the connection and sends lines as they
// come, until the client goes or the server stops.
#pragma once

#include "errs/error.h"
#include "control/request.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick::control {

// Nothing listens on the data directory's control socket.
inline constexpr errs::Kind ErrNoServer{"no server is running"};
// Another server answers on the data directory's control socket.
inline constexpr errs::Kind ErrChannelInUse{"another server is serving on the control socket"};
// The process answering on the control socket, or the socket file, belongs
// to another account than the data directory's owner.
inline constexpr errs::Kind ErrForeignServer{"the control socket is served by another account"};
// The system has no local stream sockets (Windows before 10 version 1803,
// and wine), so no channel can be made or reached.
inline constexpr errs::Kind ErrNoLocalSockets{"this system offers no local sockets"};

// The socket's path: dataDir joined with control.sock.
std::string socketPath(const std::string& dataDir);

// The server side. Serves connections side by side, each on its own
// deadlines: a request must arrive whole within RequestTimeLimit and the
// answer must be taken within AnswerTimeLimit, or the connection is closed,
// so a slow or silent client holds up nobody but itself. A malformed request
// is answered with an error and nothing else happens.
// The lines of a stream that a following client gets after its answer.
class LineFeed {
public:
    virtual ~LineFeed() = default;
    // The lines ready now, each ended by a line feed; empty text when none.
    // Called on the listener's thread.
    virtual std::string take() = 0;
};

class Listener {
public:
    // Gives the answer text for a well-formed request. Called on the
    // listener's thread, one request at a time.
    using Handler = std::function<std::string(const Request&)>;
    // Gives the feed for a request to follow; none when the server has
    // nothing to stream. Called on the listener's thread.
    using Feeder = std::function<std::unique_ptr<LineFeed>(const Request&)>;

    // How often a stream looks for new lines while it has none.
    static constexpr std::chrono::milliseconds FeedPoll{100};

    static constexpr std::chrono::seconds RequestTimeLimit{5};
    static constexpr std::chrono::seconds AnswerTimeLimit{10};

    // Binds the socket. A socket file left by a server that has gone is
    // replaced; one on which a server still answers is ErrChannelInUse.
    // ErrNoLocalSockets when the system has no local sockets. A request to
    // follow gets its feed from feeder; without one it is answered with an
    // error. A stream has no time limit of its own, but each of its writes
    // must be taken within AnswerTimeLimit; a stream ends when the feed's
    // client goes or the listener stops, and the feed is released then.
    static errs::Result<std::unique_ptr<Listener>> open(const std::string& dataDir, Handler handler,
                                                        Feeder feeder = {});
    // Stops serving and removes the socket file.
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Serves connections until stop(); on the calling thread.
    void run();
    // Safe on any thread: run() returns soon after.
    void stop();

private:
    struct State;
    explicit Listener(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

// Sends r to the server of dataDir and gives its answer text. ErrNoServer
// when nothing listens there, ErrNoLocalSockets when the system has none,
// ErrForeignServer (before anything is sent) when the server or the socket
// file is not the data directory owner's; an error when the server closes
// the connection before a whole answer or does not answer within `limit`.
errs::Result<std::string> exchange(const std::string& dataDir, const Request& r, std::chrono::milliseconds limit);

// Sends r, a request to follow, to the server of dataDir as exchange does,
// and hands every line of the stream after the answer (without its line
// feed) to onLine, until the server ends the stream: then nothing. The answer
// must come within `limit`, and it may carry an error; the stream itself has
// no time limit.
errs::Error follow(const std::string& dataDir, const Request& r, std::chrono::milliseconds limit,
                   const std::function<void(std::string_view)>& onLine);

// Makes the file at path accessible to its owner alone (0600 on POSIX, an
// access list of the owner on Windows). Platform file.
errs::Error restrictToOwner(const std::string& path);

}  // namespace tarnwick::control
