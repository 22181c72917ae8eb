// SPDX-License-Identifier: MIT
// The local copy a pull writes on Windows, against the double's wide file
// calls on this machine's files: a new file beside the target, named after
// it, that takes its place only when kept; what is written as it stands
// (devices, folders, links, read-only, hidden and system files); and each
// failed step, which leaves neither the new file nor a handle behind.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kernel32_double.h"
#include "local.h"
#include "platform.h"
#include "temp_dir.h"

namespace {

class LocalCopy : public ::testing::Test {
protected:
    void SetUp() override { kernel32::reset(); }
    void TearDown() override
    {
        EXPECT_EQ(kernel32::open_file_handles(), 0);
        kernel32::reset();
    }

    // Writes bytes through the copy of target and keeps it or drops it.
    void copy(const std::string &target, const std::string &bytes, bool keep, int kept = 1)
    {
        FILE *file = open_local_copy(target.c_str(), 1);
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        if (keep)
            EXPECT_EQ(keep_local_copy(file), kept);
        else
            drop_local_copy(file);
    }

    TempDir dir;
};

TEST_F(LocalCopy, ANewFileBesideTheTargetTakesItsPlaceWhenKept)
{
    const std::string target = dir / "day1.txt";
    FILE *file = open_local_copy(target.c_str(), 1);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(local_copy_kind(), LOCAL_COPY_NEW);
    // Named after the target, so that one a killed run left says what it was.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{".day1.txt.cardline-4242-0"});
    ASSERT_EQ(kernel32::count("CreateFileW"), 1);
    for (const kernel32::Call &call : kernel32::calls()) {
        if (call.name != "CreateFileW")
            continue;
        EXPECT_EQ(call.args, (std::vector<unsigned long long>{GENERIC_WRITE, 0, 0, CREATE_NEW,
                                                              FILE_ATTRIBUTE_NORMAL, 0}));
    }
    ASSERT_EQ(std::fputs("new\r\n\x1A", file), 1);
    EXPECT_EQ(keep_local_copy(file), 1);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"day1.txt"});
    EXPECT_EQ(read_file(target), "new\r\n\x1A");
    EXPECT_EQ(local_copy_kind(), LOCAL_COPY_IN_PLACE); // the copy is over
}

TEST_F(LocalCopy, ATargetThatWasThereIsReplacedOnlyWhenKept)
{
    const std::string target = dir / "day1.txt";
    write_file(target, "old");
    FILE *file = open_local_copy(target.c_str(), 1);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(local_copy_kind(), LOCAL_COPY_REPLACES);
    ASSERT_EQ(std::fputs("half", file), 1);
    drop_local_copy(file);
    EXPECT_EQ(local_copy_kind(), LOCAL_COPY_IN_PLACE); // the copy is over
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"day1.txt"});
    EXPECT_EQ(read_file(target), "old");

    copy(target, "new", true);
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(kernel32::count("ReplaceFileW"), 1);
    EXPECT_EQ(kernel32::count("MoveFileExW"), 0);
}

// A target that was there is replaced, not moved over: it keeps its rights
// and what else Windows keeps of a file (the double: its mode), the backup
// name going once it is done.  A new target is moved into place, written
// through.
TEST_F(LocalCopy, AnExistingTargetIsReplacedKeepingItsRights)
{
    const std::string target = dir / "day1.txt";
    write_file(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    copy(target, "new", true);
    EXPECT_EQ(read_file(target), "new");
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(kernel32::count("ReplaceFileW"), 1);
    for (const kernel32::Call &call : kernel32::calls()) {
        if (call.name != "ReplaceFileW")
            continue;
        EXPECT_EQ(call.args, std::vector<unsigned long long>{REPLACEFILE_IGNORE_MERGE_ERRORS});
        EXPECT_EQ(call.text, target + " <- " + (dir / ".day1.txt.cardline-4242-0") + " backup " +
                                 (dir / ".day1.txt.cardline-4242-0-old"));
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"day1.txt"});

    kernel32::reset();
    copy(dir / "new.txt", "fresh", true);
    EXPECT_EQ(kernel32::count("ReplaceFileW"), 0);
    EXPECT_EQ(kernel32::calls().back().name, "MoveFileExW");
    EXPECT_EQ(kernel32::calls().back().args,
              std::vector<unsigned long long>{MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH});
}

// Every way a replace can fail leaves the target as it was, under its name,
// and nothing beside it: refused outright, or stopped half way with the
// target under the backup name, from where it is moved back.
TEST_F(LocalCopy, AReplaceThatFailsLeavesTheTargetAsItWas)
{
    const std::string target = dir / "day1.txt";
    for (const bool half_way : {false, true}) {
        SCOPED_TRACE(half_way ? "half way" : "refused");
        kernel32::reset();
        write_file(target, "old");
        if (half_way)
            kernel32::replace_stops_half_way();
        else
            kernel32::fail("ReplaceFileW", ERROR_UNABLE_TO_MOVE_REPLACEMENT);
        copy(target, "new", true, 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(half_way ? ERROR_UNABLE_TO_MOVE_REPLACEMENT_2
                                                              : ERROR_UNABLE_TO_MOVE_REPLACEMENT));
        EXPECT_EQ(read_file(target), "old");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"day1.txt"});
    }
}

// The new file reaches the disk before it takes the target's place, and
// the move is written through: a power loss leaves the old file or the
// new one, never a short one.  A file that cannot be flushed is not put
// in place.
TEST_F(LocalCopy, TheNewFileIsFlushedBeforeItTakesTheTargetsPlace)
{
    const std::string target = dir / "day1.txt";
    write_file(target, "old");
    FILE *file = open_local_copy(target.c_str(), 1);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fputs("new", file), 1);
    const std::size_t before = kernel32::calls().size();
    EXPECT_EQ(keep_local_copy(file), 1);
    std::vector<std::string> names;
    for (std::size_t i = before; i < kernel32::calls().size(); i++)
        names.push_back(kernel32::calls()[i].name);
    const auto flushed = std::find(names.begin(), names.end(), "FlushFileBuffers");
    const auto replaced = std::find(names.begin(), names.end(), "ReplaceFileW");
    EXPECT_NE(flushed, names.end());
    EXPECT_NE(replaced, names.end());
    EXPECT_LT(flushed, replaced);
    EXPECT_EQ(read_file(target), "new");

    file = open_local_copy(target.c_str(), 1);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fputs("newer", file), 1);
    kernel32::fail("FlushFileBuffers", ERROR_GEN_FAILURE);
    EXPECT_EQ(keep_local_copy(file), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"day1.txt"});
}

// The folder part ends at the last '/', '\\' or ':' (a drive), and the
// process id and attempt are whole numbers.
TEST_F(LocalCopy, TheNewFilesNameKeepsTheTargetsFolderAndName)
{
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
    struct Row {
        std::string target;
        DWORD process_id;
        std::string beside;
    };
    // The scratch folder as Windows writes a path from the drive's root.
    std::string from_root = dir.path();
    std::replace(from_root.begin(), from_root.end(), '/', '\\');
    const Row rows[] = {
        {from_root + "\\sub\\r", 7, "sub/.r.cardline-7-0"}, // not in the current folder
        {dir.path() + "\\sub\\\xCE\xA9.bin", 4242, "sub/.\xCE\xA9.bin.cardline-4242-0"},
        {dir.path() + "/sub/a", 0, "sub/.a.cardline-0-0"},
        {dir.path() + "/sub/a", 4294967295u, "sub/.a.cardline-4294967295-0"},
        {dir.path() + "/sub:x", 10, "sub:.x.cardline-10-0"},
        {"t", 4242, ".t.cardline-4242-0"}, // in the current folder
    };
    const std::string was = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.target);
        kernel32::set_process_id(row.process_id);
        FILE *file = open_local_copy(row.target.c_str(), 1);
        ASSERT_NE(file, nullptr);
        struct stat st;
        EXPECT_EQ(::stat((dir / row.beside).c_str(), &st), 0);
        drop_local_copy(file);
        EXPECT_NE(::stat((dir / row.beside).c_str(), &st), 0);
    }
    std::filesystem::current_path(was);
}

// A name another file holds is passed over, a hundred times at most; then
// the open fails with the reason, and the target is not written as it
// stands: only a folder that takes no new file is.
TEST_F(LocalCopy, TakenNamesArePassedOverAHundredTimesAtMost)
{
    const std::string target = dir / "t";
    for (int attempt = 0; attempt < 99; attempt++)
        write_file(dir / (".t.cardline-4242-" + std::to_string(attempt)), "other");
    FILE *file = open_local_copy(target.c_str(), 1);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(local_copy_kind(), LOCAL_COPY_NEW);
    struct stat st;
    EXPECT_EQ(::stat((dir / ".t.cardline-4242-99").c_str(), &st), 0);
    drop_local_copy(file);

    write_file(dir / ".t.cardline-4242-99", "other");
    write_file(target, "old");
    EXPECT_EQ(open_local_copy(target.c_str(), 1), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(local_copy_kind(), LOCAL_COPY_IN_PLACE); // no copy under way
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(read_file(dir / ".t.cardline-4242-0"), "other");
    EXPECT_EQ(read_file(dir / ".t.cardline-4242-99"), "other");
    EXPECT_EQ(kernel32::count("CreateFileW"), 100 + 100);
    EXPECT_EQ(kernel32::count("_wfopen"), 0);
}

struct InPlace {
    const char *name;
    std::string target; // in the scratch folder
    DWORD attributes;   // added to the target's, made a file first when not 0
};

const InPlace kInPlace[] = {
    {"device", "NUL", 0},
    {"device_with_extension", "aux.log", 0},
    {"device_after_a_backslash", "sub\\COM7", 0},
    {"read_only", "ro.txt", FILE_ATTRIBUTE_READONLY},
    {"hidden", "hidden.txt", FILE_ATTRIBUTE_HIDDEN},
    {"system", "system.txt", FILE_ATTRIBUTE_SYSTEM},
};

std::string parent_of(const std::string &path) { return path.substr(0, path.rfind('/')); }
std::string last_of(const std::string &path) { return path.substr(path.rfind('/') + 1); }

class WrittenInPlace : public LocalCopy, public ::testing::WithParamInterface<InPlace> {};

TEST_P(WrittenInPlace, MakesNoFileBeside)
{
    const std::string target = dir / GetParam().target;
    const std::string host = dir / "sub/COM7";
    if (GetParam().target == std::string("sub\\COM7")) {
        ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
    }
    if (GetParam().attributes != 0) {
        write_file(target, "old");
        kernel32::add_file_attributes(target, GetParam().attributes);
    }
    copy(target, "new", true);
    EXPECT_EQ(kernel32::count("CreateFileW"), 0);
    EXPECT_EQ(kernel32::count("_wfopen"), 1);
    const std::string written = GetParam().target == std::string("sub\\COM7") ? host : target;
    EXPECT_EQ(read_file(written), "new");
    EXPECT_EQ(names_in(parent_of(written)), std::vector<std::string>{last_of(written)});
}

// Where writing in place is not allowed (--verify), such a target is not
// opened at all, and says why.
TEST_P(WrittenInPlace, IsNotOpenedWhereThatIsNotAllowed)
{
    const std::string target = dir / GetParam().target;
    if (GetParam().target == std::string("sub\\COM7")) {
        ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
    }
    if (GetParam().attributes != 0) {
        write_file(target, "old");
        kernel32::add_file_attributes(target, GetParam().attributes);
    }
    EXPECT_EQ(open_local_copy(target.c_str(), 0), nullptr);
    EXPECT_EQ(local_copy_only_in_place(), 1);
    EXPECT_EQ(kernel32::count("CreateFileW"), 0);
    EXPECT_EQ(kernel32::count("_wfopen"), 0);
    if (GetParam().attributes != 0) {
        EXPECT_EQ(read_file(target), "old");
    }
    FILE *file = open_local_copy((dir / "plain.txt").c_str(), 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(local_copy_only_in_place(), 0);
    drop_local_copy(file);
}

INSTANTIATE_TEST_SUITE_P(Win32, WrittenInPlace, ::testing::ValuesIn(kInPlace),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LocalCopy, AFolderALinkAndADevicePathAreOpenedAsTheyStand)
{
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
    write_file(dir / "real", "kept");
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
    EXPECT_EQ(open_local_copy((dir / "folder").c_str(), 1), nullptr); // the open's own refusal
    copy(dir / "link", "through", false);
    EXPECT_EQ(read_file(dir / "real"), "through");
    EXPECT_EQ(open_local_copy("\\\\.\\COM3", 1), nullptr);
    EXPECT_EQ(open_local_copy("\\\\?\\C:\\x", 1), nullptr);
    EXPECT_EQ(kernel32::count("CreateFileW"), 0);
    EXPECT_EQ(kernel32::count("_wfopen"), 4);
}

// A folder that is not there is the open's to refuse, with its reason.
TEST_F(LocalCopy, ATargetInAFolderThatIsNotThereIsRefusedByTheOpen)
{
    EXPECT_EQ(open_local_copy((dir / "missing/t").c_str(), 1), nullptr);
    EXPECT_EQ(kernel32::count("CreateFileW"), 0);
    EXPECT_EQ(kernel32::count("_wfopen"), 1);
}

// A step that fails after the new file was made removes it.
TEST_F(LocalCopy, AFailedStepLeavesNoNewFile)
{
    const std::string target = dir / "t";
    write_file(target, "old");

    kernel32::fail("CreateFileW", ERROR_ACCESS_DENIED); // a folder that takes no new file
    copy(target, "as it stands", false);
    EXPECT_EQ(read_file(target), "as it stands");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t"});
    EXPECT_EQ(kernel32::count("CreateFileW"), 1); // no other name is tried

    // Any other failure is the open's: nothing is written in place.
    kernel32::reset();
    kernel32::fail("_open_osfhandle");
    EXPECT_EQ(open_local_copy(target.c_str(), 1), nullptr);
    EXPECT_EQ(read_file(target), "as it stands");
    EXPECT_EQ(kernel32::count("DeleteFileW"), 1);
    EXPECT_EQ(kernel32::count("_wfopen"), 0);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t"});
    EXPECT_EQ(kernel32::open_file_handles(), 0);

    kernel32::reset();
    kernel32::fail("_fdopen");
    EXPECT_EQ(open_local_copy(target.c_str(), 1), nullptr);
    EXPECT_EQ(local_copy_kind(), LOCAL_COPY_IN_PLACE); // no copy under way
    EXPECT_EQ(kernel32::count("_close"), 1);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t"});
    EXPECT_EQ(read_file(target), "as it stands");
}

// Only the errors of a folder that takes no new file write the target as
// it stands; a name too long, or a folder gone, fails the open and leaves
// the target as it was.
TEST_F(LocalCopy, OnlyAFolderThatTakesNoNewFileIsWrittenInPlace)
{
    const std::string target = dir / "t";
    const std::pair<DWORD, bool> errors[] = {
        {ERROR_ACCESS_DENIED, true},         {ERROR_WRITE_PROTECT, true},
        {ERROR_NETWORK_ACCESS_DENIED, true}, {ERROR_FILENAME_EXCED_RANGE, false},
        {ERROR_PATH_NOT_FOUND, false},       {ERROR_GEN_FAILURE, false},
    };
    for (const auto &[error, in_place] : errors) {
        SCOPED_TRACE(error);
        kernel32::reset();
        write_file(target, "old");
        kernel32::fail("CreateFileW", error);
        FILE *file = open_local_copy(target.c_str(), 1);
        EXPECT_EQ(file != nullptr, in_place);
        if (file != nullptr) {
            EXPECT_EQ(local_copy_kind(), LOCAL_COPY_IN_PLACE);
            drop_local_copy(file);
        } else {
            EXPECT_EQ(GetLastError(), error);
            EXPECT_EQ(read_file(target), "old");
        }
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t"});
    }
}

// The new file's name always fits: without the target's name where that
// would pass 255 letters, and in the \\?\ form where its path would pass
// MAX_PATH; a target in the \\?\ form gets its new file beside it too.
TEST_F(LocalCopy, TheNewFilesNameAlwaysFits)
{
    const std::string long_name(230, 'n');
    std::string folder = dir.path();
    while (folder.size() < 240)
        folder += "/d";
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    std::string long_form = "\\\\?\\" + (dir / "q.txt");
    for (std::size_t i = 4; i < long_form.size(); i++)
        if (long_form[i] == '/')
            long_form[i] = '\\';
    struct Row {
        std::string target;
        std::string made; // the new file, as the double's host path records it
        int full_paths;   // GetFullPathNameW calls: the \\?\ form made
    };
    const Row rows[] = {
        {dir / long_name, dir / ".cardline-4242-0", 0},
        {folder + "/f.txt", folder + "/.f.txt.cardline-4242-0", 2},
        {long_form, dir / ".q.txt.cardline-4242-0", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.target.substr(0, 40));
        ASSERT_LT(row.target.size(), static_cast<std::size_t>(MAX_PATH));
        kernel32::reset();
        FILE *file = open_local_copy(row.target.c_str(), 1);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(local_copy_kind(), LOCAL_COPY_NEW);
        std::string made;
        for (const kernel32::Call &call : kernel32::calls())
            if (call.name == "CreateFileW")
                made = call.text;
        EXPECT_EQ(made, row.made);
        EXPECT_EQ(kernel32::count("GetFullPathNameW"), row.full_paths);
        ASSERT_EQ(std::fputs("new", file), 1);
        EXPECT_EQ(keep_local_copy(file), 1);
    }
    EXPECT_EQ(read_file(dir / long_name), "new");
    EXPECT_EQ(read_file(folder + "/f.txt"), "new");
    EXPECT_EQ(read_file(dir / "q.txt"), "new");
}

// A new copy that cannot be put in place is removed, and the reason it
// could not is the move's.
TEST_F(LocalCopy, ACopyThatCannotTakeThePlaceIsRemovedWithTheMovesReason)
{
    const std::string target = dir / "t";
    kernel32::fail("MoveFileExW", ERROR_ACCESS_DENIED);
    copy(target, "new", true, 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(local_copy_kind(), LOCAL_COPY_IN_PLACE);
}

// A file another program opened without sharing its deletion is found by
// the open a replace needs; a free file, one that is not there, a folder
// and a device are not held.
TEST_F(LocalCopy, ATargetAnotherProgramHoldsIsFoundBeforeThePull)
{
    const std::string target = dir / "held.bin";
    write_file(target, "old");
    EXPECT_EQ(local_target_held(target.c_str()), 0);
    ASSERT_EQ(kernel32::count("CreateFileW"), 1);
    EXPECT_EQ(kernel32::calls().back().name, "CloseHandle");
    for (const kernel32::Call &call : kernel32::calls()) {
        if (call.name != "CreateFileW")
            continue;
        EXPECT_EQ(call.args, (std::vector<unsigned long long>{
                                 DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0}));
    }
    kernel32::fail("CreateFileW", ERROR_SHARING_VIOLATION);
    EXPECT_EQ(local_target_held(target.c_str()), 1);
    kernel32::reset();
    kernel32::fail("CreateFileW", ERROR_ACCESS_DENIED); // not held: refused on its own later
    EXPECT_EQ(local_target_held(target.c_str()), 0);
    kernel32::reset();
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
    EXPECT_EQ(local_target_held((dir / "missing.bin").c_str()), 0);
    EXPECT_EQ(local_target_held((dir / "folder").c_str()), 0);
    EXPECT_EQ(local_target_held("NUL"), 0);
    EXPECT_EQ(kernel32::count("CreateFileW"), 0);
    EXPECT_EQ(read_file(target), "old");
}

// The file standard output goes to is standard output: found by its volume
// and index, and written through standard output, since this run holds it
// open and nothing can take its place.
TEST_F(LocalCopy, TheFileStandardOutputGoesToIsWrittenThroughIt)
{
    const std::string target = dir / "out.bin";
    const std::string other = dir / "other.bin";
    write_file(other, "other");
    std::fflush(stdout);
    const int saved = ::dup(1);
    ASSERT_GE(saved, 0);
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::dup2(fd, 1), 1);
    const int same = local_is_standard_output(target.c_str());
    const int not_same = local_is_standard_output(other.c_str());
    FILE *file = open_local_copy(target.c_str(), 1);
    const int kind = local_copy_kind();
    if (file != nullptr) {
        std::fputs("through standard output", file);
        EXPECT_EQ(keep_local_copy(file), 1);
    }
    ::dup2(saved, 1);
    ::close(saved);
    ::close(fd);
    EXPECT_EQ(same, 1);
    EXPECT_EQ(not_same, 0);
    EXPECT_EQ(local_is_standard_output("-"), 1);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(kind, LOCAL_COPY_IN_PLACE);
    EXPECT_EQ(read_file(target), "through standard output");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"other.bin", "out.bin"}));
}

} // namespace
