// Title, length and codec from the claiming plug-in, and the length write-back into the
// host's media database.
#include "file_info.h"

#include <cmath>
#include <limits>

#include "input_fixture.h"

namespace {

using input_test::scratch_folder;

class FileInfo : public input_test::host_fixture {
protected:
    std::string item(const std::string& name, const std::string& body) {
        const std::string path = dir_.file(name);
        EXPECT_TRUE(input_test::write_file(path, body));
        return path;
    }
    scratch_folder dir_{"file_info"};
};

TEST_F(FileInfo, UnclaimedExtensionLeavesTheInfoUntouched) {
    const std::string path = item("x.none", input_test::tone());
    mh::item_info info(path.c_str());
    EXPECT_FALSE(wa::read_file_info(registry(), path.c_str(), &info));
    EXPECT_FALSE(wa::read_file_info(nullptr, path.c_str(), &info));
    EXPECT_TRUE(info.write_log().empty());
}

TEST_F(FileInfo, WritesCodecLengthAndTitleInThisOrder) {
    struct {
        const char* extra;
        std::vector<std::string> writes;
    } cases[] = {
        // A plug-in that writes nothing still gives a title, empty, and 0 seconds.
        {"info_silent=1\n", {"tech:codec=TONE", "length=0", "meta:title="}},
        // The title arrives in the ANSI code page (1252 here).
        {"length_ms=123456\ntitle=Caf\xE9\n",
         {"tech:codec=TONE", "length=123.456", "meta:title=Caf\xC3\xA9"}},
    };
    for (const auto& c : cases) {
        const std::string path = item("song.tone", input_test::tone(c.extra));
        mh::item_info info(path.c_str());
        ASSERT_TRUE(wa::read_file_info(registry(), path.c_str(), &info)) << c.extra;
        EXPECT_EQ(info.write_log(), c.writes) << c.extra;
    }
}

TEST_F(FileInfo, CodecComesFromTheHostsOwnPath) {
    const std::string local = item("staged.tone", input_test::tone());
    struct {
        const char* host_path;
        const char* codec;
    } cases[] = {{"C:\\music\\a.mod", "MOD"},
                 {"http://host/dir.v2/noext", ""},
                 {"x.TwAv", "TWAV"},
                 {"http://host/x.ogg?sid=1", "OGG"},
                 // A URL's type is its path's, without query and fragment, decoded.
                 {"http://host/ok/song.twav?a=b/c", "TWAV"},
                 {"http://host/x.twav#part/2.b", "TWAV"},
                 {"http://host/x.tw%61v", "TWAV"},
                 {"C:\\m\\x#1.mod", "MOD"}};
    for (const auto& c : cases) {
        mh::item_info info(c.host_path);
        ASSERT_TRUE(wa::read_file_info(registry(), local.c_str(), &info));
        ASSERT_NE(info.get_tech_field("codec"), nullptr);
        EXPECT_STREQ(info.get_tech_field("codec"), c.codec) << c.host_path;
    }
}

struct title_case {
    const char* what;
    const char* handed;     // the file the plug-in reads
    const char* host_path;  // the item as the host names it
    const char* extra;      // tone keys
    const char* title;      // what the host is given
};
void PrintTo(const title_case& c, std::ostream* os) {
    *os << c.what;
}

class RealTitle : public FileInfo, public ::testing::WithParamInterface<title_case> {};

// A title that is the name of the file the plug-in was handed (with or without its
// extension, in any case) is the same part of the item's own name; others stay.
TEST_P(RealTitle, IsTheItemsOwnName) {
    const title_case& c = GetParam();
    const std::string path = item(c.handed, input_test::tone(c.extra));
    mh::item_info info(c.host_path);
    ASSERT_TRUE(wa::read_file_info(registry(), path.c_str(), &info));
    ASSERT_NE(info.get_meta_field("title", 0), nullptr);
    EXPECT_STREQ(info.get_meta_field("title", 0), c.title);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RealTitle,
    ::testing::Values(
        // The plug-in titles an untagged item by its file name without extension.
        title_case{"staged_copy", "_.tone", "C:\\m\\\xE6\x9B\xB2.tone", "", "\xE6\x9B\xB2"},
        title_case{"short_name", "ABCD~1XY.TNS", "C:\\m\\\xE6\x9B\xB2 x.tns", "", "\xE6\x9B\xB2 x"},
        title_case{"device_copy", "_con.tone", "http://host/con.tone", "", "con"},
        title_case{"decoded_url", "caf_ x.tone", "http://host/caf%C3%A9%20x.tone?a=b/c", "",
                   "caf\xC3\xA9 x"},
        // Under its own name the plug-in's title is kept, even in another case.
        title_case{"in_place", "Two Tones.tone", "C:\\m\\Two Tones.tone", "title=TWO TONES\n",
                   "TWO TONES"},
        // The whole name, another case.
        title_case{"whole_name", "_con.tone", "http://host/con.tone", "title=_CON.TONE\n",
                   "con.tone"},
        // A tagged title is the plug-in's title too.
        title_case{"tagged", "_.wtag", "C:\\m\\\xE6\x9B\xB2.wtag", "#@title=_\n", "\xE6\x9B\xB2"},
        // Titles of their own, and an empty one, stay.
        title_case{"own_title", "_.tone", "C:\\m\\\xE6\x9B\xB2.tone", "title=Blue Hour\n",
                   "Blue Hour"},
        title_case{"near_name", "_.tone", "C:\\m\\\xE6\x9B\xB2.tone", "title=__\n", "__"},
        title_case{"empty", "_.tone", "C:\\m\\\xE6\x9B\xB2.tone", "info_silent=1\n", ""}),
    [](const ::testing::TestParamInfo<title_case>& info) { return std::string(info.param.what); });

// The plug-in fills the whole 2048-byte buffer it was written for, last byte included.
TEST_F(FileInfo, TitleBufferTakesAFullTitleOfAPluginWrittenForTwoKilobytes) {
    const std::string path =
        item("long.tone", input_test::tone("title_fill=1\ntitle=" + std::string(3000, 'a') + "\n"));
    mh::item_info info(path.c_str());
    ASSERT_TRUE(wa::read_file_info(registry(), path.c_str(), &info));
    ASSERT_NE(info.get_meta_field("title", 0), nullptr);
    EXPECT_EQ(std::string(info.get_meta_field("title", 0)), std::string(2047, 'a'));
}

// The tag plug-ins answer from the item's "#@field=value" lines (testplugins/tag_exports.c).
TEST_F(FileInfo, TagsReachTheHostUnderItsNamesAfterCodecLengthAndTitle) {
    const std::string path =
        item("song.wtag", input_test::tone("#@title=Tagged title\n#@artist=Artist\n"
                                           "#@album=Album\n#@albumartist=Band\n"
                                           "#@track=3/12\n#@disc=1/2\n#@year=1999\n"
                                           "#@genre=Jazz\n#@comment=Fine\n"
                                           "#@composer=Composer\n#@publisher=Label\n"
                                           "#@bitrate=1411\n#@formatinformation=PCM\n"
                                           "#@length=99999\n"));
    mh::item_info info(path.c_str());
    ASSERT_TRUE(wa::read_file_info(registry(), path.c_str(), &info));
    // GetFileInfo gave a length (0.5 s), so the tagged one is not used.
    EXPECT_EQ(info.write_log(),
              (std::vector<std::string>{
                  "tech:codec=WTAG", "tech:bitrate=1411", "tech:formatinformation=PCM",
                  "length=0.5", "meta:title=Tagged title", "meta:artist=Artist", "meta:album=Album",
                  "meta:album artist=Band", "meta:tracknumber=3", "meta:totaltracks=12",
                  "meta:discnumber=1", "meta:totaldiscs=2", "meta:date=1999", "meta:genre=Jazz",
                  "meta:comment=Fine", "meta:composer=Composer", "meta:publisher=Label"}));
}

TEST_F(FileInfo, TaggedLengthTitleAndNumbersStandInOnlyWhereTheyShould) {
    struct {
        const char* name;
        const char* extra;
        std::vector<std::string> writes;
    } cases[] = {
        // No length from GetFileInfo: the tagged one; a lone track number.
        {"a.wtag",
         "length_ms=0\n#@length=4500\n#@track=7\n",
         {"tech:codec=WTAG", "length=4.5", "meta:title=a", "meta:tracknumber=7"}},
        // A tagged length that is no count of milliseconds, an empty title answer, a disc
        // count alone.
        {"b.wtag",
         "length_ms=0\n#@length=-5\n#@title=\n#@disc=/9\n",
         {"tech:codec=WTAG", "length=0", "meta:title=b", "meta:totaldiscs=9"}},
        {"c.wtag",
         "#@track= 4 / 10 \n",
         {"tech:codec=WTAG", "length=0.5", "meta:title=c", "meta:tracknumber=4",
          "meta:totaltracks=10"}},
        // ANSI tags come through the code page (1252 here).
        {"d.atag",
         "#@artist=Caf\xe9\n",
         {"tech:codec=ATAG", "length=0.5", "meta:title=d", "meta:artist=Caf\xc3\xa9"}},
    };
    for (const auto& c : cases) {
        const std::string path = item(c.name, input_test::tone(c.extra));
        mh::item_info info(path.c_str());
        ASSERT_TRUE(wa::read_file_info(registry(), path.c_str(), &info)) << c.name;
        EXPECT_EQ(info.write_log(), c.writes) << c.name;
    }
}

TEST(LocationCopy, CopiesPathAndNumberAndOwnsItsPath) {
    wa::location_copy copy(nullptr);
    EXPECT_STREQ(copy.get_path(), "");
    {
        mh::location from("mem://host/a long name to copy.twav", 7);
        wa::location_copy made(&from);
        from.set_path("changed");
        EXPECT_STREQ(made.get_path(), "mem://host/a long name to copy.twav");
        EXPECT_EQ(made.get_number(), 7);
        // The host may hand back the text it read from the same location.
        made.set_path(made.get_path());
        EXPECT_STREQ(made.get_path(), "mem://host/a long name to copy.twav");
        made.set_path("");
        EXPECT_STREQ(made.get_path(), "");
    }
}

struct length_case {
    const char* label;
    bool stored;  // the database holds a record for the item
    double stored_length;
    int plugin_ms;
    unsigned updates;     // database writes fix_length makes
    double length_after;  // info's length afterwards
};

void PrintTo(const length_case& c, std::ostream* os) {
    *os << c.label;
}

class FixLength : public FileInfo, public ::testing::WithParamInterface<length_case> {};

TEST_P(FixLength, WritesBackOnlyAnUnknownLengthThatDiffers) {
    const length_case& c = GetParam();
    const std::string path =
        item("fix.tone", input_test::tone("length_ms=" + std::to_string(c.plugin_ms) + "\n"));
    mh::media_db* db = host_->database();
    if (c.stored) mh::db_store_length(db, path.c_str(), 0, c.stored_length);
    const unsigned updates_before = mh::db_update_count(db);

    std::unique_ptr<wa::decoder_session> session =
        registry()->open_session(path.c_str(), path.c_str(), 0);
    ASSERT_NE(session, nullptr);
    mh::item_info info(path.c_str());
    wa::fix_length(*session, &info);
    session.reset();

    EXPECT_EQ(mh::db_update_count(db) - updates_before, c.updates);
    if (std::isnan(c.length_after))
        EXPECT_TRUE(std::isnan(info.get_length()));
    else
        EXPECT_EQ(info.get_length(), c.length_after);
    if (c.updates) {
        double stored = -99;
        ASSERT_TRUE(mh::db_lookup_length(db, path.c_str(), 0, &stored));
        EXPECT_EQ(stored, c.length_after);
    }
}

const double nan_length = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Database, FixLength,
    ::testing::Values(length_case{"positive length kept", true, 42.0, 5000, 0, 42.0},
                      length_case{"zero equals the plug-in's zero", false, 0, 0, 0, 0.0},
                      length_case{"negative replaced by zero", true, -1.0, 0, 1, 0.0},
                      length_case{"zero replaced by the plug-in's", false, 0, 200000, 1, 200.0},
                      length_case{"not a number kept", true, nan_length, 5000, 0, nan_length}),
    [](const ::testing::TestParamInfo<length_case>& p) {
        std::string name = p.param.label;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// A media database that records what reaches it, and whether its lock was held then.
class recording_db final : public host::media_db {
public:
    std::vector<std::string> events;
    const host::item_location* own_location = nullptr;  // the info's, told apart from a copy
    int handed_out = 0;                                 // references the host gave away

    int add_ref() override { return ++handed_out; }
    int release() override { return 1; }
    host::service_base* query_service_class(const GUID*) override { return nullptr; }
    void lock() override {
        locked_ = true;
        events.push_back("lock");
    }
    void unlock() override {
        locked_ = false;
        events.push_back("unlock");
    }
    host::media_db_entry* entry_for(const host::item_location* loc) override {
        events.push_back(std::string("entry ") + (loc == own_location ? "own " : "copy ") +
                         loc->get_path() + "#" + std::to_string(loc->get_number()));
        return new entry(this);
    }

private:
    class entry final : public host::media_db_entry {
    public:
        explicit entry(recording_db* db) : db_(db) {}
        int release() override {
            db_->events.push_back("release");
            delete this;
            return 0;
        }
        bool query(host::item_info*, int flags) override {
            db_->events.push_back(db_->state("query", flags));
            return false;
        }
        bool update(host::item_info* info, int flags) override {
            db_->events.push_back(db_->state("update", flags) + " " +
                                  std::to_string(static_cast<int>(info->get_length())));
            return true;
        }

    private:
        recording_db* db_;
    };
    std::string state(const char* what, int flags) const {
        return std::string(what) + (locked_ ? " locked " : " unlocked ") + std::to_string(flags);
    }
    bool locked_ = false;
};

class FixLengthRecorded : public FileInfo {
protected:
    void SetUp() override {
        FileInfo::SetUp();
        host_->add_service(host::media_db_class, &db_);
    }
    mh::host_api::options options() const override {
        mh::host_api::options o;
        o.media_db = false;
        return o;
    }
    recording_db db_;  // outlives the host, which holds it
};

TEST_F(FixLengthRecorded, QueriesThroughACopyAndStoresUnderTheLockWithOneDatabaseReference) {
    const std::string path = item("rec.tone", input_test::tone("length_ms=200000\n"));
    std::unique_ptr<wa::decoder_session> session =
        registry()->open_session(path.c_str(), path.c_str(), 0);
    ASSERT_NE(session, nullptr);
    mh::item_info info(path.c_str(), 3);
    db_.own_location = info.get_location();
    wa::fix_length(*session, &info);
    mh::item_info again(path.c_str(), 3);
    db_.own_location = again.get_location();
    wa::fix_length(*session, &again);
    session.reset();

    const std::string at = path + "#3";
    const std::vector<std::string> one_call = {
        "entry copy " + at, "query unlocked 0",    "release", "lock",
        "entry own " + at,  "update locked 0 200", "release", "unlock"};
    std::vector<std::string> expected = one_call;
    expected.insert(expected.end(), one_call.begin(), one_call.end());
    EXPECT_EQ(db_.events, expected);
    EXPECT_EQ(db_.handed_out, 1);  // taken once and held
}

class FixLengthWithoutDatabase : public FileInfo {
protected:
    mh::host_api::options options() const override {
        mh::host_api::options o;
        o.media_db = false;
        return o;
    }
};

TEST_F(FixLengthWithoutDatabase, DoesNothing) {
    const std::string path = item("nodb.tone", input_test::tone("length_ms=200000\n"));
    std::unique_ptr<wa::decoder_session> session =
        registry()->open_session(path.c_str(), path.c_str(), 0);
    ASSERT_NE(session, nullptr);
    const long getlength_before = testwav_log()->getlength_calls;
    mh::item_info info(path.c_str());
    wa::fix_length(*session, &info);
    EXPECT_EQ(testwav_log()->getlength_calls, getlength_before);
    EXPECT_TRUE(info.write_log().empty());
    session.reset();
}

}  // namespace
