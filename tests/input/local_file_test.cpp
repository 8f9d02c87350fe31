// Staging items as local files: paths used in place, copies through the host's file
// systems, safe and unique temporary names, and what is deleted afterwards.
#include "local_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "input_fixture.h"
#include "plugin_files.h"
#include "text_convert.h"

namespace {

using input_test::file_exists;
using input_test::folder_exists;
using input_test::parent_of;

class LocalFile : public input_test::host_fixture {
protected:
    // The copy must sit in a folder of its own directly inside the temporary folder.
    static void expect_private_copy(const std::string& path) {
        const std::string folder = parent_of(path);
        EXPECT_EQ(parent_of(folder) + "\\", input_test::temp_folder()) << path;
        EXPECT_TRUE(wa::converts_exactly_to_ansi(path.c_str())) << path;
    }
};

TEST_F(LocalFile, LocalPathsAreUsedInPlaceAndNeverDeleted) {
    input_test::scratch_folder dir("local_item");
    const std::string item = dir.file("kept.twav");
    ASSERT_TRUE(input_test::write_file(item, "RIFF"));
    struct {
        std::string item_path, expected;
    } cases[] = {{"file://" + item, item},
                 {item, item},
                 {"\\\\server\\share\\a.twav", "\\\\server\\share\\a.twav"}};
    for (const auto& c : cases) {
        {
            wa::local_file staged;
            ASSERT_TRUE(staged.prepare(c.item_path.c_str())) << c.item_path;
            EXPECT_EQ(staged.kind(), wa::local);
            EXPECT_EQ(std::string(staged.local_path()), c.expected);
        }
        EXPECT_TRUE(file_exists(item));
    }
}

struct copy_case {
    const char* item_path;
    wa::path_kind kind;
    const char* copy_name;
};

void PrintTo(const copy_case& c, std::ostream* os) {
    *os << c.item_path;
}

class CopiedItem : public LocalFile, public ::testing::WithParamInterface<copy_case> {};

TEST_P(CopiedItem, IsCopiedUnderASafeNameAndDeletedWithItsFolder) {
    const copy_case& c = GetParam();
    memory_fs_.items[c.item_path].bytes = "tone bytes \x01\x02";
    std::string copy;
    {
        wa::local_file staged;
        ASSERT_TRUE(staged.prepare(c.item_path));
        EXPECT_EQ(staged.kind(), c.kind);
        copy = staged.local_path();
        EXPECT_EQ(copy.substr(copy.find_last_of('\\') + 1), c.copy_name);
        expect_private_copy(copy);
        EXPECT_EQ(input_test::read_file(copy), "tone bytes \x01\x02");
    }
    EXPECT_FALSE(file_exists(copy));
    EXPECT_FALSE(folder_exists(parent_of(copy)));
    EXPECT_EQ(memory_fs_.readers_alive, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Names, CopiedItem,
    ::testing::Values(copy_case{"mem://host/dir/song.twav", wa::plain, "song.twav"},
                      copy_case{"mem://C:\\m\\pack.zip|track.twav", wa::piped, "track.twav"},
                      copy_case{"mem://host/caf\xC3\xA9.twav", wa::plain, "caf\xC3\xA9.twav"},
                      // Names the ANSI code page cannot carry, and names that would leave the
                      // folder, name a device or a stream, or carry a query.
                      copy_case{"mem://host/\xE6\x9B\xB2.twav", wa::plain, "_.twav"},
                      copy_case{"mem://host/dir/..", wa::plain, "item"},
                      copy_case{"mem://host/dir/x.twav?sid=3", wa::plain, "x.twav"},
                      copy_case{"mem://host/con.twav", wa::plain, "_con.twav"},
                      copy_case{"mem://host/a.twav:stream.twav", wa::plain, "a.twav_stream.twav"},
                      copy_case{"mem://C:evil.twav", wa::plain, "C_evil.twav"},
                      copy_case{"mem://host", wa::plain, "host"},
                      // A URL's name comes from its path without query and fragment, decoded,
                      // and escaped separators, dots and drives stay inside the folder.
                      copy_case{"mem://host/ok/song.twav?a=b/c", wa::plain, "song.twav"},
                      copy_case{"mem://host/x.twav#part/2", wa::plain, "x.twav"},
                      copy_case{"mem://host/caf%C3%A9%20x.twav", wa::plain, "caf\xC3\xA9 x.twav"},
                      copy_case{"mem://host/d/%2e%2e", wa::plain, "item"},
                      copy_case{"mem://host/a%5c..%5c..%5cx.twav", wa::plain, "a_.._.._x.twav"},
                      copy_case{"mem://host/%2Fetc%2Fx.twav", wa::plain, "_etc_x.twav"},
                      copy_case{"mem://host/C:%5cx.twav", wa::plain, "C__x.twav"},
                      copy_case{"mem://host/x%00y%3F.twav", wa::plain, "x_y_.twav"},
                      copy_case{"mem://host/c%6Fn.twav", wa::plain, "_con.twav"}));

// An item with a scheme other than file is read through the host's file systems whatever
// it holds, never opened as the local file its text seems to name.
TEST_F(LocalFile, ForeignSchemeIsNeverALocalPath) {
    input_test::scratch_folder dir("scheme");
    const std::string local = dir.file("x.twav");
    ASSERT_TRUE(input_test::write_file(local, "local bytes"));
    const std::string remote = "mem://" + local;
    memory_fs_.items[remote].bytes = "remote bytes";
    {
        wa::local_file staged;
        ASSERT_TRUE(staged.prepare(remote.c_str()));
        EXPECT_EQ(staged.kind(), wa::plain);
        expect_private_copy(staged.local_path());
        EXPECT_EQ(input_test::read_file(staged.local_path()), "remote bytes");
    }
    // No file system takes it: the item fails, and the local file is left alone.
    wa::local_file unread;
    EXPECT_FALSE(unread.prepare(("nofs://host/a\\..\\..\\" + local).c_str()));
    EXPECT_STREQ(unread.local_path(), "");
    EXPECT_EQ(input_test::read_file(local), "local bytes");
}

TEST_F(LocalFile, ItemsOfTheSameNameGetSeparateCopies) {
    memory_fs_.items["mem://a/song.twav"].bytes = "first";
    memory_fs_.items["mem://b/song.twav"].bytes = "second";
    auto first = std::make_unique<wa::local_file>();
    wa::local_file second;
    ASSERT_TRUE(first->prepare("mem://a/song.twav"));
    ASSERT_TRUE(second.prepare("mem://b/song.twav"));
    EXPECT_NE(std::string(first->local_path()), second.local_path());
    first.reset();
    EXPECT_EQ(input_test::read_file(second.local_path()), "second");
}

TEST_F(LocalFile, EmptyItemGivesAnEmptyCopy) {
    memory_fs_.items["mem://host/empty.twav"].bytes = "";
    wa::local_file staged;
    ASSERT_TRUE(staged.prepare("mem://host/empty.twav"));
    EXPECT_TRUE(file_exists(staged.local_path()));
    EXPECT_EQ(input_test::read_file(staged.local_path()), "");
}

TEST_F(LocalFile, NoReaderOrFailedReadFailsWithoutAPath) {
    memory_fs_.items["mem://host/broken.twav"] = {"bytes", true, false};
    for (const char* item :
         {"nofs://host/x.twav", "mem://host/missing.twav", "mem://host/broken.twav"}) {
        wa::local_file staged;
        EXPECT_FALSE(staged.prepare(item)) << item;
        EXPECT_STREQ(staged.local_path(), "");
    }
    EXPECT_EQ(memory_fs_.readers_alive, 0);
}

// Points the temporary folder elsewhere for one test.
class temp_override {
public:
    explicit temp_override(const std::string& folder) {
        wchar_t old[MAX_PATH + 1];
        DWORD n = GetEnvironmentVariableW(L"TMP", old, MAX_PATH + 1);
        had_ = n > 0 && n <= MAX_PATH;
        if (had_) old_.assign(old, n);
        SetEnvironmentVariableW(L"TMP", input_test::widen(folder).c_str());
    }
    ~temp_override() { SetEnvironmentVariableW(L"TMP", had_ ? old_.c_str() : nullptr); }

private:
    bool had_ = false;
    std::wstring old_;
};

TEST_F(LocalFile, CreationFailingLeavesNoPath) {
    memory_fs_.items["mem://host/song.twav"].bytes = "bytes";
    temp_override tmp(input_test::temp_folder() + "no such folder\\deeper\\");
    wa::local_file staged;
    EXPECT_FALSE(staged.prepare("mem://host/song.twav"));
    EXPECT_STREQ(staged.local_path(), "");
    EXPECT_EQ(host_->count_lines("write file error."), 0u);
}

TEST_F(LocalFile, WritingFailingIsReportedAndThePartialCopyDeleted) {
    // Large enough that the copy's buffer spans whole pages the reader can take away.
    memory_fs_.items["mem://host/big.twav"] = {std::string(4 << 20, 'x'), false, true};
    std::string copy;
    {
        wa::local_file staged;
        EXPECT_FALSE(staged.prepare("mem://host/big.twav"));
        copy = staged.local_path();
        EXPECT_FALSE(copy.empty());
        EXPECT_EQ(host_->count_lines("write file error.", 3), 1u);
    }
    EXPECT_FALSE(file_exists(copy));
    EXPECT_FALSE(folder_exists(parent_of(copy)));
}

TEST_F(LocalFile, TemporaryFolderTheAnsiPageCannotCarryIsReplaced) {
    input_test::scratch_folder user("\xE6\x9D\xB1\xE4\xBA\xAC");
    ASSERT_TRUE(folder_exists(user.path()));
    temp_override tmp(user.path() + "\\");
    memory_fs_.items["mem://host/song.twav"].bytes = "bytes";
    wa::local_file staged;
    ASSERT_TRUE(staged.prepare("mem://host/song.twav"));
    EXPECT_TRUE(wa::converts_exactly_to_ansi(staged.local_path())) << staged.local_path();
    EXPECT_EQ(input_test::read_file(staged.local_path()), "bytes");
}

// A local file whose name the ANSI code page cannot carry reaches the plug-in by a name it
// can: the 8.3 form when that keeps the extension, else a link or copy of its own.
class UnconvertibleLocal : public LocalFile, public ::testing::WithParamInterface<const char*> {
protected:
    static std::string upper(std::string s) {
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        return s;
    }
};

TEST_P(UnconvertibleLocal, GetsAnExactNameKeepingTheExtension) {
    input_test::scratch_folder dir("unconvertible");
    const std::string extension = GetParam();
    const std::string item = dir.file("\xE6\x9B\xB2." + extension);
    ASSERT_TRUE(input_test::write_file(item, "original"));
    std::string given;
    {
        wa::local_file staged;
        ASSERT_TRUE(staged.prepare(("file://" + item).c_str()));
        given = staged.local_path();
        EXPECT_TRUE(wa::converts_exactly_to_ansi(given.c_str())) << given;
        EXPECT_EQ(upper(wa::name_extension(given)), upper(extension));
        EXPECT_EQ(input_test::read_file(given), "original");
    }
    EXPECT_EQ(input_test::read_file(item), "original");
    // What remains is the item itself under its short name; a link or copy of ours is gone.
    wchar_t short_form[MAX_PATH];
    DWORD n = GetShortPathNameW(input_test::widen(item).c_str(), short_form, MAX_PATH);
    if (given != u8::narrow(std::wstring(short_form, n).c_str())) {
        EXPECT_FALSE(file_exists(given));
    }
}

INSTANTIATE_TEST_SUITE_P(Extensions, UnconvertibleLocal, ::testing::Values("wav", "twav"));

// ---- Paths for Unicode plug-ins --------------------------------------------------------

const char japanese[] = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x9b\xb2";
const char greek[] = "\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac";

std::size_t wide_length(const std::string& utf8) {
    return input_test::widen(utf8).size();
}

// Names the ANSI code page cannot carry stay as they are, in place and in a copy.
TEST_F(LocalFile, WideFormKeepsEveryNameAsItIs) {
    input_test::scratch_folder dir("wide_names");
    for (const char* name : {japanese, greek}) {
        SCOPED_TRACE(name);
        const std::string item = dir.file(std::string(name) + ".uni");
        ASSERT_TRUE(input_test::write_file(item, "local bytes"));
        {
            wa::local_file staged;
            ASSERT_TRUE(staged.prepare(("file://" + item).c_str(), wa::path_form::wide));
            EXPECT_EQ(std::string(staged.local_path()), item);
        }
        EXPECT_TRUE(file_exists(item));

        const std::string remote = std::string("mem://host/") + name + ".uni";
        memory_fs_.items[remote].bytes = "remote bytes";
        std::string copy;
        {
            wa::local_file staged;
            ASSERT_TRUE(staged.prepare(remote.c_str(), wa::path_form::wide));
            copy = staged.local_path();
            EXPECT_EQ(copy.substr(copy.find_last_of('\\') + 1), std::string(name) + ".uni");
            EXPECT_EQ(parent_of(parent_of(copy)) + "\\", input_test::temp_folder());
            EXPECT_EQ(input_test::read_file(copy), "remote bytes");
        }
        EXPECT_FALSE(file_exists(copy));
        EXPECT_FALSE(folder_exists(parent_of(copy)));
    }
}

struct long_case {
    const char* what;
    wa::path_form form;
    std::size_t length;     // wide characters of the item's path
    const char* extension;  // a short name keeps three characters of it
    bool in_place;
};
void PrintTo(const long_case& c, std::ostream* os) {
    *os << c.what;
}

// The folders of an item path of exactly length wide characters under root, made; the
// item's name takes name_length of them.
std::string deep_folder(const tp::scratch_dir& root, const std::string& first,
                        std::size_t name_length, std::size_t length) {
    std::string folder = root.utf8() + "\\" + first;
    CreateDirectoryW(input_test::widen(folder).c_str(), nullptr);
    const std::size_t fixed = wide_length(folder) + 2 + name_length;  // two separators
    EXPECT_LT(fixed, length);
    // Folders of at most 200 characters each, a name being limited to 255.
    for (std::size_t left = length - fixed; left > 0;) {
        const std::size_t part = left > 200 ? 199 : left;
        folder += "\\" + std::string(part, 'd');
        EXPECT_TRUE(CreateDirectoryW(input_test::widen(folder).c_str(), nullptr)) << folder;
        left -= left > 200 ? 200 : left;
    }
    return folder;
}

class LongPath : public LocalFile, public ::testing::WithParamInterface<long_case> {};

// Most plug-ins copy the path into MAX_PATH characters: a path that would not fit (its
// terminator included) is handed over in its short form when that keeps the whole
// extension, else as a link or copy of its own, read through its long form, the item's
// name kept. ANSI plug-ins and Unicode ones alike.
TEST_P(LongPath, FitsInMaxPath) {
    const long_case& c = GetParam();
    tp::scratch_dir root(L"long");  // removes the deep folders too
    const bool wide = c.form == wa::path_form::wide;
    const std::string name = std::string(wide ? japanese : "deep") + "." + c.extension;
    const std::string folder =
        deep_folder(root, wide ? japanese : "first", wide_length(name), c.length);
    const std::string item = folder + "\\" + name;
    ASSERT_EQ(wide_length(item), c.length);
    ASSERT_TRUE(input_test::write_file(item, "deep bytes"));

    std::string given;
    {
        wa::local_file staged;
        ASSERT_TRUE(staged.prepare(item.c_str(), c.form));
        given = staged.local_path();
        EXPECT_LT(wide_length(given), std::size_t{MAX_PATH}) << given;
        EXPECT_EQ(given == item, c.in_place) << given;
        EXPECT_EQ(wa::name_extension(given).size(), std::strlen(c.extension)) << given;
        if (!wide) {
            EXPECT_TRUE(wa::converts_exactly_to_ansi(given.c_str())) << given;
        }
        EXPECT_EQ(input_test::read_file(given), "deep bytes");
    }
    EXPECT_EQ(input_test::read_file(item), "deep bytes");
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, LongPath,
    ::testing::Values(
        long_case{"wide_fits", wa::path_form::wide, MAX_PATH - 1, "uni", true},
        long_case{"wide_short_form", wa::path_form::wide, MAX_PATH, "uni", false},
        long_case{"wide_short_form_far_over", wa::path_form::wide, 400, "uni", false},
        long_case{"wide_link_for_a_long_extension", wa::path_form::wide, MAX_PATH, "utone", false},
        long_case{"ansi_fits", wa::path_form::ansi, MAX_PATH - 1, "tns", true},
        long_case{"ansi_short_form", wa::path_form::ansi, MAX_PATH, "tns", false},
        long_case{"ansi_short_form_far_over", wa::path_form::ansi, 340, "tns", false},
        long_case{"ansi_link_for_a_long_extension", wa::path_form::ansi, 340, "twav", false}),
    [](const ::testing::TestParamInfo<long_case>& info) { return std::string(info.param.what); });

// ---- Companion files -------------------------------------------------------------------

// Names of the files in a folder, sorted.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW(input_test::widen(folder + "\\*").c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(u8::narrow(d.cFileName));
    } while (FindNextFileW(h, &d));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}

const char kyoku[] = "\xE6\x9B\xB2";  // a name the ANSI code page cannot carry

struct companion_case {
    const char* what;
    const char* item;                   // in a folder of its own
    std::vector<const char*> siblings;  // beside it
    std::vector<const char*> staged;    // the staged folder, sorted; "" when not staged
};
void PrintTo(const companion_case& c, std::ostream* os) {
    *os << c.what;
}

class Companions : public LocalFile, public ::testing::WithParamInterface<companion_case> {};

// An empty folder, made and removed.
struct folder_ref {
    explicit folder_ref(const std::string& path) : path(input_test::widen(path)) {
        CreateDirectoryW(this->path.c_str(), nullptr);
    }
    ~folder_ref() { RemoveDirectoryW(path.c_str()); }
    std::wstring path;
};

// A local item that must be staged takes along the files of its folder that start with its
// stem and the folder's extension-only sidecars, renamed as the item is; they go with it.
// Having such companions, it is staged rather than handed over by an 8.3 name.
TEST_P(Companions, GoAlongRenamedAndAreDeletedWithTheCopy) {
    const companion_case& c = GetParam();
    input_test::scratch_folder dir("companions");
    // A folder whose name starts with the stem stays behind; removed before dir is.
    const folder_ref folder(dir.file(std::string(kyoku) + ".dir"));
    for (const char* sibling : c.siblings)
        ASSERT_TRUE(input_test::write_file(dir.file(sibling), std::string("of ") + sibling));
    const std::string item = dir.file(c.item);
    ASSERT_TRUE(input_test::write_file(item, "item bytes"));
    const std::vector<std::string> before = names_in(dir.path());

    std::string given;
    {
        wa::local_file staged;
        ASSERT_TRUE(staged.prepare(item.c_str()));
        given = staged.local_path();
        EXPECT_EQ(input_test::read_file(given), "item bytes");
        if (c.staged.empty()) {
            EXPECT_NE(given, item);
            EXPECT_TRUE(wa::converts_exactly_to_ansi(given.c_str())) << given;
            EXPECT_TRUE(staged.companions().empty());
        } else {
            expect_private_copy(given);
            EXPECT_EQ(names_in(parent_of(given)),
                      std::vector<std::string>(c.staged.begin(), c.staged.end()));
            EXPECT_EQ(staged.companions().size(), c.staged.size() - 1);
        }
        // Each companion holds its own file's bytes.
        for (const std::string& companion : staged.companions())
            EXPECT_EQ(input_test::read_file(companion).substr(0, 3), "of ") << companion;
    }
    // Only what was staged is gone; the short name is the item itself.
    EXPECT_EQ(file_exists(given), c.staged.empty()) << given;
    EXPECT_EQ(folder_exists(parent_of(given)), c.staged.empty()) << given;
    EXPECT_EQ(names_in(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Companions,
    ::testing::Values(
        // Sidecars with the stem (after the whole name or the stem), further parts and a
        // folder-wide sidecar go along; other files and folders stay.
        companion_case{"sidecars_and_parts",
                       "\xE6\x9B\xB2.tone",
                       {"\xE6\x9B\xB2.tone.txth", "\xE6\x9B\xB2.TXTH", "\xE6\x9B\xB2.2", ".txth",
                        "other.txth", "x\xE6\x9B\xB2.tone"},
                       {".txth", "_.2", "_.TXTH", "_.tone", "_.tone.txth"}},
        // The stem's own characters are renamed as the item's are.
        companion_case{"renamed_rest",
                       "\xE6\x9B\xB2.tone",
                       {"\xE6\x9B\xB2\xE6\x9B\xB2.x"},
                       {"_.tone", "__.x"}},
        // An extension an 8.3 name keeps: the short name serves an item alone, not one with
        // a companion, which would not be found beside NAME~1.TNS.
        companion_case{"short_name_alone", "\xE6\x9B\xB2.tns", {"other.txth"}, {}},
        companion_case{
            "staged_not_short", "\xE6\x9B\xB2.tns", {"\xE6\x9B\xB2.txth"}, {"_.tns", "_.txth"}}),
    [](const ::testing::TestParamInfo<companion_case>& info) {
        return std::string(info.param.what);
    });

TEST_F(LocalFile, CompanionsAreBoundedInNumberAndBytes) {
    input_test::scratch_folder dir("bounds");
    const std::string item = dir.file(std::string(kyoku) + ".tone");
    ASSERT_TRUE(input_test::write_file(item, "item bytes"));
    for (int i = 0; i < 40; ++i) {
        char part[8];
        std::snprintf(part, sizeof part, ".%02d", i);
        ASSERT_TRUE(input_test::write_file(dir.file(kyoku + std::string(part)), "part"));
    }
    wa::local_file staged;
    ASSERT_TRUE(staged.prepare(item.c_str()));
    EXPECT_EQ(staged.companions().size(), 32u);
    EXPECT_TRUE(file_exists(parent_of(staged.local_path()) + "\\_.31"));
    EXPECT_FALSE(file_exists(parent_of(staged.local_path()) + "\\_.32"));

    // 64 MB together at most: two of 30 MB fit, a third does not, a small one still does.
    input_test::scratch_folder big("big");
    const std::string big_item = big.file(std::string(kyoku) + ".tone");
    ASSERT_TRUE(input_test::write_file(big_item, "item bytes"));
    for (const char* part : {".a", ".b", ".c"}) {
        HANDLE f = CreateFileW(input_test::widen(big.file(kyoku + std::string(part))).c_str(),
                               GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        LARGE_INTEGER size;
        size.QuadPart = 30ll << 20;
        EXPECT_TRUE(SetFilePointerEx(f, size, nullptr, FILE_BEGIN) && SetEndOfFile(f));
        CloseHandle(f);
    }
    ASSERT_TRUE(input_test::write_file(big.file(kyoku + std::string(".d")), "small"));
    wa::local_file bounded;
    ASSERT_TRUE(bounded.prepare(big_item.c_str()));
    EXPECT_EQ(names_in(parent_of(bounded.local_path())),
              (std::vector<std::string>{"_.a", "_.b", "_.d", "_.tone"}));
}

// Where the volume allows it, the staged item and its companions are links to the files
// themselves, not copies.
TEST_F(LocalFile, StagedFilesAreHardLinks) {
    input_test::scratch_folder dir("links");
    const std::string item = dir.file(std::string(kyoku) + ".tone");
    ASSERT_TRUE(input_test::write_file(item, "item bytes"));
    ASSERT_TRUE(input_test::write_file(dir.file(std::string(kyoku) + ".txth"), "sidecar"));
    wa::local_file staged;
    ASSERT_TRUE(staged.prepare(item.c_str()));
    ASSERT_EQ(staged.companions().size(), 1u);
    for (const std::string& path : {std::string(staged.local_path()), staged.companions()[0]}) {
        HANDLE f = CreateFileW(input_test::widen(path).c_str(), 0, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE) << path;
        BY_HANDLE_FILE_INFORMATION about{};
        EXPECT_TRUE(GetFileInformationByHandle(f, &about));
        CloseHandle(f);
        EXPECT_EQ(about.nNumberOfLinks, 2u) << path;
    }
}

// A long path is staged with its companions, all read through the long form; an item whose
// 8.3 form keeps its name (only its folders shorten) finds them beside it and is not staged.
TEST_F(LocalFile, LongPathIsStagedWithItsCompanions) {
    tp::scratch_dir root(L"long_companions");
    const std::string folder = deep_folder(root, "first", 9, 340);
    for (const char* name : {"deep.tone", "deep.tone.txth", ".txth", "deep.tns", "deep.2"})
        ASSERT_TRUE(input_test::write_file(folder + "\\" + name, std::string("of ") + name));
    std::string given;
    {
        wa::local_file staged;
        ASSERT_TRUE(staged.prepare((folder + "\\deep.tone").c_str()));
        given = staged.local_path();
        expect_private_copy(given);
        EXPECT_EQ(names_in(parent_of(given)),
                  (std::vector<std::string>{".txth", "deep.2", "deep.tns", "deep.tone",
                                            "deep.tone.txth"}));
        EXPECT_EQ(input_test::read_file(parent_of(given) + "\\deep.tone.txth"),
                  "of deep.tone.txth");
    }
    EXPECT_FALSE(folder_exists(parent_of(given)));

    wa::local_file kept;
    ASSERT_TRUE(kept.prepare((folder + "\\deep.tns").c_str()));
    const std::string short_form = kept.local_path();
    EXPECT_LT(short_form.size(), std::size_t{MAX_PATH});
    EXPECT_EQ(short_form.substr(short_form.find_last_of('\\') + 1), "deep.tns");
    EXPECT_EQ(input_test::read_file(parent_of(short_form) + "\\deep.2"), "of deep.2");
    EXPECT_TRUE(kept.companions().empty());
}

}  // namespace
