// Shared pieces of the host tests: a private folder per test and an App built in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/app.h"
#include "host/rom_files.h"
#include "host/settings.h"
#include "platform/fake/fake_platform.h"

inline std::string read_file(const std::filesystem::path& p) {
    std::string out;
    FILE* f = open_utf8_file(p.string().c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    FILE* f = open_utf8_file(p.string().c_str(), "wb");
    ASSERT_NE(f, nullptr) << p;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

inline void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    write_file(p, std::string(bytes.begin(), bytes.end()));
}

// A fresh folder for each test, removed afterwards, and an App whose settings file lies in it.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_platform_reset();
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        dir = std::filesystem::temp_directory_path() / ("corvane_host_" + name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        app = std::make_unique<App>();
        settings = dir / "corvane.ini";
    }

    void TearDown() override {
        saver_idle();
        app_release(app.get());
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    void init_app() { app_init(app.get(), settings.string().c_str()); }

    std::string path(const char* name) const { return (dir / name).string(); }

    std::filesystem::path dir;
    std::filesystem::path settings;
    std::unique_ptr<App> app;
};
