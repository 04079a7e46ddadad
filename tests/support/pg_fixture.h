// One throwaway cluster for the tests of a program, started by its first test
// and stopped after its last; every test gets a database of its own.
#pragma once

#include "support/pg_cluster.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class PgTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cluster_ = std::make_unique<tarnwick::testsupport::PgCluster>(); }
    static void TearDownTestSuite() { cluster_.reset(); }

    void SetUp() override {
        ASSERT_EQ(cluster_->failure(), "");
        database_ = cluster_->newDatabase();
        ASSERT_NE(database_, "");
    }

    static inline std::unique_ptr<tarnwick::testsupport::PgCluster> cluster_;
    std::string database_;  // connection text of this test's database
};
