#pragma once

#include "OVPersistence/ShowStore.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

// A fresh directory per test, removed afterwards; tests run in parallel processes, so names are unique.
class TempDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "ovstore-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::filesystem::path dir;
};

// A store opened on a fresh directory.
class StoreTest : public TempDirectoryTest {
protected:
    void SetUp() override {
        TempDirectoryTest::SetUp();
        store = std::make_unique<ov::ShowStore>(dir);
    }
    void TearDown() override {
        store.reset();
        TempDirectoryTest::TearDown();
    }

    std::unique_ptr<ov::ShowStore> store;
};
