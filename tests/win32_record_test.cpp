// SPDX-License-Identifier: MIT
// The record's folder on Windows, against the double's wide file calls on
// this machine's files: cardline in the user's local application data
// folder, any character in its path, held while the record is; never a
// link (a reparse point) as the folder or the record, nor a folder another
// user owns; reads and writes at the start of the file, the first owed one
// synced; and nothing left open on any way out.
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kernel32_double.h"
#include "port_record.h"
#include "shlobj.h"
#include "temp_dir.h"

namespace {

class Win32Record : public ::testing::Test {
protected:
    void SetUp() override
    {
        kernel32::reset();
        temp = dir / "Local \xCE\xA9";
        ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
        // As Windows gives it: with no '\\' at its end.
        kernel32::set_local_app_data(temp);
        // The temporary folder is not where the record is.
        kernel32::set_temp_path(dir / "Temp\\");
    }
    void TearDown() override
    {
        record_file_close();
        EXPECT_EQ(kernel32::open_file_handles(), 0);
        EXPECT_EQ(kernel32::open_tokens(), 0);
        EXPECT_EQ(kernel32::unfreed_blocks(), 0);
        kernel32::reset();
    }
    std::string record() const { return temp + "/cardline/port-COM3"; }

    TempDir dir;
    std::string temp;
};

TEST_F(Win32Record, IsAFileOfTheUsersLocalApplicationDataReadAndWrittenAtItsStart)
{
    ASSERT_EQ(record_file_open("port-COM3"), 1);
    EXPECT_EQ(kernel32::count("CreateDirectoryW"), 1);
    EXPECT_EQ(kernel32::count("GetTempPathW"), 0);
    const kernel32::Call &asked = kernel32::calls().front();
    EXPECT_EQ(asked.name, "SHGetFolderPathW");
    EXPECT_EQ(asked.args,
              (std::vector<unsigned long long>{CSIDL_LOCAL_APPDATA, 0, SHGFP_TYPE_CURRENT}));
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
// read the record while a run holds it, not write it.  The folder is held
// first, and none may delete or rename it until the record is closed.
TEST_F(Win32Record, IsOpenedAsItselfReadableByOthersWhileHeld)
{
    ASSERT_EQ(record_file_open("port-COM3"), 1);
    std::vector<kernel32::Call> opens;
    for (const kernel32::Call &call : kernel32::calls())
        if (call.name == "CreateFileW")
            opens.push_back(call);
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].text, temp + "/cardline");
    EXPECT_EQ(opens[0].args,
              (std::vector<unsigned long long>{
                  READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, 0,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, 0}));
    EXPECT_EQ(opens[1].text, record());
    EXPECT_EQ(opens[1].args, (std::vector<unsigned long long>{
                                 GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, 0, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, 0}));
    EXPECT_EQ(kernel32::open_file_handles(), 2);
    record_file_close();
    EXPECT_EQ(kernel32::open_file_handles(), 0);
}

// A folder another user owns is not used, whatever it holds; one the
// user's token gives its own owner (an administrator's: the Administrators
// group) is the user's.
TEST_F(Win32Record, AFolderThatIsNotTheUsersIsNotUsed)
{
    struct Row {
        const char *name;
        kernel32::Sid folder_owner;
        kernel32::Sid token_owner;
        int used;
    };
    const Row rows[] = {
        {"the_users", kernel32::Sid::user, kernel32::Sid::user, 1},
        {"another_users", kernel32::Sid::other, kernel32::Sid::user, 0},
        {"administrators_for_an_administrator", kernel32::Sid::administrators,
         kernel32::Sid::administrators, 1},
        {"administrators_for_a_user", kernel32::Sid::administrators, kernel32::Sid::user, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        kernel32::reset();
        kernel32::set_local_app_data(temp);
        ASSERT_TRUE(::mkdir((temp + "/cardline").c_str(), 0700) == 0 || errno == EEXIST);
        write_file(record(), "someone's");
        kernel32::set_file_owner(row.folder_owner);
        kernel32::set_token_owner(row.token_owner);
        EXPECT_EQ(record_file_open("port-COM3"), row.used);
        record_file_close();
        EXPECT_EQ(read_file(record()), "someone's");
        EXPECT_EQ(kernel32::open_file_handles(), 0);
        EXPECT_EQ(kernel32::open_tokens(), 0);
        EXPECT_EQ(kernel32::unfreed_blocks(), 0);
    }
}

TEST_F(Win32Record, ALinkAsTheFolderOrTheRecordIsNotUsed)
{
    TempDir elsewhere;
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), (temp + "/cardline").c_str()), 0);
    EXPECT_EQ(record_file_open("port-COM3"), 0);
    EXPECT_EQ(kernel32::count("CreateFileW"), 1); // the link itself, then let go
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "port-COM3"));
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
        {"no_local_application_data", "SHGetFolderPathW", 0, false, 0},
        {"folder_not_made", "CreateDirectoryW", ERROR_ACCESS_DENIED, false, 0},
        {"folder_a_file", "", 0, true, 1},
        {"folder_not_held", "CreateFileW", ERROR_SHARING_VIOLATION, false, 1},
        {"folder_not_known", "GetFileInformationByHandle", ERROR_GEN_FAILURE, false, 1},
        {"owner_not_told", "GetSecurityInfo", ERROR_ACCESS_DENIED, false, 1},
        {"no_token", "OpenProcessToken", ERROR_ACCESS_DENIED, false, 1},
        {"token_not_told", "GetTokenInformation", ERROR_ACCESS_DENIED, false, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        kernel32::reset();
        kernel32::set_local_app_data(temp);
        if (row.folder_is_a_file)
            write_file(temp + "/cardline", "");
        if (row.failing[0] != '\0')
            kernel32::fail(row.failing, row.error);
        EXPECT_EQ(record_file_open("port-COM3"), 0);
        EXPECT_EQ(kernel32::open_file_handles(), 0);
        EXPECT_EQ(kernel32::open_tokens(), 0);
        EXPECT_EQ(kernel32::unfreed_blocks(), 0);
        EXPECT_EQ(kernel32::count("CreateFileW"), row.opens);
        std::error_code ignored;
        std::filesystem::remove_all(temp + "/cardline", ignored);
    }
}

// SHGetFolderPathW gives a folder of at most MAX_PATH characters with its
// NUL; the longest, with the record's folder and name after it, is used,
// past the limits Windows puts on a plain path (248 for a folder made, 260
// for a file).
TEST_F(Win32Record, ALocalApplicationDataFolderOfMaxPathCharactersIsUsed)
{
    std::string folder = temp + "/";
    // In UTF-16 units, as Windows counts: Ω is one.
    std::size_t room = 259 - kernel32::utf16(folder).size();
    ASSERT_LT(room, 255u);
    folder += std::string(room, 'f');
    ASSERT_EQ(kernel32::utf16(folder).size(), 259u);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    kernel32::set_local_app_data(folder);
    // The longest name a key gives, 127 bytes, fits there too.
    for (const std::string &name : {std::string("port-COM9999"), "port-" + std::string(122, 'k')}) {
        EXPECT_EQ(record_file_open(name.c_str()), 1);
        record_file_close();
        EXPECT_TRUE(std::filesystem::exists(folder + "/cardline/" + name));
    }
}

// A drive's root is given with its '\\' (C:\\): the record's path has one
// '\\' there all the same, as the \\?\ form needs.
TEST_F(Win32Record, AFolderGivenWithABackslashAtItsEndIsUsed)
{
    kernel32::set_local_app_data(temp + "\\");
    EXPECT_EQ(record_file_open("port-COM3"), 1);
    record_file_close();
    EXPECT_TRUE(std::filesystem::exists(record()));
}

TEST_F(Win32Record, AFailedReadWriteOrSyncSaysSo)
{
    char bytes[8];
    int got = -1;
    for (const char *failing : {"ReadFile", "WriteFile", "FlushFileBuffers"}) {
        SCOPED_TRACE(failing);
        kernel32::reset();
        kernel32::set_local_app_data(temp);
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
