// SPDX-License-Identifier: MIT
// The record's folder on Windows, against the double's wide file calls on
// this machine's files: cardline in the folder GetTempPathW gives, any
// character in its path; never a link (a reparse point) as the folder or
// the record; reads and writes at the start of the file, the first owed
// one synced; and nothing left open on any way out.
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kernel32_double.h"
#include "port_record.h"
#include "temp_dir.h"

namespace {

class Win32Record : public ::testing::Test {
protected:
    void SetUp() override
    {
        kernel32::reset();
        temp = dir / "Temp \xCE\xA9";
        ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
        // As Windows gives it: with its backslashes and the one at the end.
        kernel32::set_temp_path(temp + "\\");
    }
    void TearDown() override
    {
        record_file_close();
        EXPECT_EQ(kernel32::open_file_handles(), 0);
        kernel32::reset();
    }
    std::string record() const { return temp + "/cardline/port-COM3"; }

    TempDir dir;
    std::string temp;
};

TEST_F(Win32Record, IsAFileOfTheUsersTemporaryFolderReadAndWrittenAtItsStart)
{
    ASSERT_EQ(record_file_open("port-COM3"), 1);
    EXPECT_EQ(kernel32::count("CreateDirectoryW"), 1);
    const kernel32::Call &open = kernel32::calls().back();
    EXPECT_EQ(open.name, "GetFileInformationByHandle");
    char bytes[64];
    int got = -1;
    EXPECT_EQ(record_file_read(bytes, sizeof bytes, &got), 1); // a new one: at its end at once
    EXPECT_EQ(got, 0);
    EXPECT_EQ(record_file_write("owed 1\n", 7, 1), 1);
    EXPECT_EQ(record_file_write("clear\n", 6, 0), 1);
    EXPECT_EQ(kernel32::count("FlushFileBuffers"), 1);
    EXPECT_EQ(record_file_read(bytes, sizeof bytes, &got), 1);
    EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(got)), "clear\n\n");
    record_file_close();
    record_file_close(); // twice is harmless
    EXPECT_EQ(read_file(record()), "clear\n\n");

    // The second run finds the folder there.
    ASSERT_EQ(record_file_open("port-COM3"), 1);
    EXPECT_EQ(record_file_read(bytes, sizeof bytes, &got), 1);
    EXPECT_EQ(got, 7);
}

// The reparse point itself is opened, never what it points to; others may
// read the record while a run holds it, not write it.
TEST_F(Win32Record, IsOpenedAsItselfReadableByOthersWhileHeld)
{
    ASSERT_EQ(record_file_open("port-COM3"), 1);
    for (const kernel32::Call &call : kernel32::calls()) {
        if (call.name != "CreateFileW")
            continue;
        EXPECT_EQ(call.text, record());
        EXPECT_EQ(call.args, (std::vector<unsigned long long>{
                                 GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, 0, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, 0}));
    }
}

TEST_F(Win32Record, ALinkAsTheFolderOrTheRecordIsNotUsed)
{
    TempDir elsewhere;
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), (temp + "/cardline").c_str()), 0);
    EXPECT_EQ(record_file_open("port-COM3"), 0);
    EXPECT_EQ(kernel32::count("CreateFileW"), 0);
    ASSERT_EQ(::unlink((temp + "/cardline").c_str()), 0);

    ASSERT_EQ(::mkdir((temp + "/cardline").c_str(), 0700), 0);
    write_file(elsewhere / "target", "someone's");
    ASSERT_EQ(::symlink((elsewhere / "target").c_str(), record().c_str()), 0);
    EXPECT_EQ(record_file_open("port-COM3"), 0);
    EXPECT_EQ(kernel32::open_file_handles(), 0);
    EXPECT_EQ(read_file(elsewhere / "target"), "someone's");
}

// Each way the open fails ends it there, with nothing open.
TEST_F(Win32Record, AnOpenThatFailsLeavesNothingOpen)
{
    struct Row {
        const char *name;
        const char *failing; // "" for the folder's own fault
        DWORD error;
        bool folder_is_a_file;
        int opens;
    };
    const Row rows[] = {
        {"no_temporary_folder", "GetTempPathW", ERROR_PATH_NOT_FOUND, false, 0},
        {"folder_not_made", "CreateDirectoryW", ERROR_ACCESS_DENIED, false, 0},
        {"folder_a_file", "", 0, true, 0},
        {"record_not_opened", "CreateFileW", ERROR_SHARING_VIOLATION, false, 1},
        {"record_not_known", "GetFileInformationByHandle", ERROR_GEN_FAILURE, false, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        kernel32::reset();
        kernel32::set_temp_path(temp + "\\");
        if (row.folder_is_a_file)
            write_file(temp + "/cardline", "");
        if (row.failing[0] != '\0')
            kernel32::fail(row.failing, row.error);
        EXPECT_EQ(record_file_open("port-COM3"), 0);
        EXPECT_EQ(kernel32::open_file_handles(), 0);
        EXPECT_EQ(kernel32::count("CreateFileW"), row.opens);
        std::error_code ignored;
        std::filesystem::remove_all(temp + "/cardline", ignored);
    }
}

// GetTempPathW's folder is used when it fits in MAX_PATH characters with
// its NUL, as Windows' own paths must.
TEST_F(Win32Record, ATemporaryFolderOfMaxPathCharactersIsTheLongestUsed)
{
    for (std::size_t length : {std::size_t{259}, std::size_t{260}, std::size_t{261}}) {
        SCOPED_TRACE(length);
        kernel32::reset();
        std::string folder = temp + "/";
        // In UTF-16 units, as Windows counts: Ω is one.
        std::size_t room = length - kernel32::utf16(folder).size() - 1; // the last '\\'
        ASSERT_LT(room, 255u);
        folder += std::string(room, 'f');
        ASSERT_TRUE(::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST);
        kernel32::set_temp_path(folder + "\\");
        EXPECT_EQ(record_file_open("port-COM3"), length <= 260 ? 1 : 0);
        record_file_close();
    }
}

TEST_F(Win32Record, AFailedReadWriteOrSyncSaysSo)
{
    char bytes[8];
    int got = -1;
    for (const char *failing : {"ReadFile", "WriteFile", "FlushFileBuffers"}) {
        SCOPED_TRACE(failing);
        kernel32::reset();
        kernel32::set_temp_path(temp + "\\");
        ASSERT_EQ(record_file_open("port-COM3"), 1);
        kernel32::fail(failing, ERROR_GEN_FAILURE);
        const bool reads = std::string(failing) == "ReadFile";
        const bool syncs = std::string(failing) == "FlushFileBuffers";
        EXPECT_EQ(record_file_read(bytes, sizeof bytes, &got), reads ? 0 : 1);
        EXPECT_EQ(record_file_write("x", 1, 0), reads || syncs ? 1 : 0);
        EXPECT_EQ(record_file_write("x", 1, 1), reads ? 1 : 0);
        record_file_close();
    }
}

// The record as the exchange keeps it, on this folder: owed from the first
// request, synced once a run, and read back by the next run.
TEST_F(Win32Record, KeepsWhatTheRunBeforeLeftOwed)
{
    port_record_open("COM3", "");
    EXPECT_EQ(port_record_found().known, 0);
    port_record_request_sent(1000);
    port_record_request_sent(2000);
    port_record_note(END_NO_ANSWER);
    port_record_close();
    EXPECT_EQ(kernel32::count("FlushFileBuffers"), 1);

    port_record_open("COM3", "");
    PortRecord found = port_record_found();
    EXPECT_EQ(found.known, 1);
    EXPECT_EQ(found.owed, 1);
    EXPECT_EQ(found.left, END_NO_ANSWER);
    EXPECT_EQ(found.request_left_at, 2000);
    port_record_close();
}

} // namespace
