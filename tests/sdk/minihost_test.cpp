// The minimal host's behaviour beyond slot order: services by class and index, the
// console across threads, the main window, the local and http:// file systems (the latter
// against a loopback server run by the test), and the media database with its file.
#include "minihost.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "loopback_http_server.h"
#include "utf8_api.h"
#include "utf8_buffer.h"

namespace {

// A service of the test's own, counting references so the host's hold can be seen.
class counted_service final : public host::service_base {
public:
    // Only counts and never deletes, so the object can live on the stack and its count can be read
    // after the host is gone.
    int release() override { return --refs; }
    int add_ref() override { return ++refs; }
    // Answers no class at all: the host has to file the service under the class given to
    // add_service.
    host::service_base* query_service_class(const GUID*) override { return nullptr; }
    // Starts with the creator's own reference, the one add_service takes over.
    int refs = 1;
};

TEST(minihost_services, ByClassAndIndexNullPastTheLastAndAddedOnesAfterTheHostsOwn) {
    counted_service added;  // outlives the host, which releases it at the end
    // Declared after `added`, so it is destroyed first and its closing release still finds a
    // living object.
    mh::host_api host;
    host::service_base* local = host.create_service(&host::file_system_class, 0);
    host::service_base* http = host.create_service(&host::file_system_class, 1);
    ASSERT_NE(local, nullptr);
    ASSERT_NE(http, nullptr);
    EXPECT_NE(local, http);
    // The host has two file systems of its own, so index 2 is the first free one; the service
    // added below appears there.
    EXPECT_EQ(host.create_service(&host::file_system_class, 2), nullptr);
    EXPECT_EQ(host.create_service(&host::input_service_class, 0), nullptr);
    EXPECT_EQ(host.create_service(nullptr, 0), nullptr);
    // Counts only what callers hold. It returns to 0 after the releases although the host still
    // has the service.
    EXPECT_EQ(host.outstanding_references(host::file_system_class, 0), 1);
    local->release();
    http->release();
    EXPECT_EQ(host.outstanding_references(host::file_system_class, 0), 0);
    EXPECT_EQ(host.outstanding_references(host::file_system_class, 1), 0);

    host.add_service(host::file_system_class, &added);
    EXPECT_EQ(added.refs, 1);  // the caller's reference is taken over
    EXPECT_EQ(host.create_service(&host::file_system_class, 2), &added);
    EXPECT_EQ(added.refs, 2);
    added.release();
    // The references are balanced again, 1 to 2 and back to 1, yet the answer is -1 and not 0: for
    // an added service the host gives no count.
    EXPECT_EQ(host.outstanding_references(host::file_system_class, 2), -1);
}

TEST(minihost_services, OptionsLeaveServicesOutAndTheHostGivesBackWhatItTookOver) {
    mh::host_api::options opts;
    opts.console = false;
    opts.http = false;
    opts.media_db = false;
    // Held by pointer so that the host can be destroyed in the middle of the test and `held`
    // examined afterwards.
    auto bare = std::make_unique<mh::host_api>(opts);
    EXPECT_EQ(bare->create_service(&host::console_class, 0), nullptr);
    EXPECT_EQ(bare->create_service(&host::media_db_class, 0), nullptr);
    // With http left out only the local file system remains, at index 0.
    EXPECT_EQ(bare->create_service(&host::file_system_class, 1), nullptr);
    EXPECT_EQ(bare->database(), nullptr);
    // Asking for the lines must work without a console too and give an empty list.
    EXPECT_TRUE(bare->console_lines().empty());

    counted_service held;
    // The class has no service of the host's own here, so an added one must be accepted as the
    // first.
    bare->add_service(host::console_class, &held);
    bare.reset();
    // 0 means the host released exactly the one reference it took over; -1 would mean twice, 1 not
    // at all.
    EXPECT_EQ(held.refs, 0);
}

TEST(minihost_window, MainWindowIsHiddenAndBelongsToTheHostInstance) {
    mh::host_api host;
    HWND main = host.get_main_window();
    ASSERT_TRUE(IsWindow(main));
    EXPECT_FALSE(IsWindowVisible(main));
    EXPECT_EQ(reinterpret_cast<HINSTANCE>(GetWindowLongA(main, GWL_HINSTANCE)),
              GetModuleHandleW(nullptr));
    // The parent of a top-level window is the desktop, so this rules out a child window and a
    // message-only one.
    EXPECT_EQ(GetAncestor(main, GA_PARENT), GetDesktopWindow());
}

// Argument of one printing thread. It is passed by address, so it must stay in place until that
// thread ends.
struct print_job {
    host::console* console;
    int thread;
};

DWORD WINAPI print_lines(void* param) {
    auto* job = static_cast<print_job*>(param);
    std::string source = "thread" + std::to_string(job->thread);
    // Severities run 1, 2, 3, 1 and so on. Over i = 0 to 199, severities 1 and 2 come up 67 times
    // each and severity 3 comes up 66 times, which the count per severity below depends on.
    for (int i = 0; i < 200; ++i) job->console->print(1 + i % 3, "line", source.c_str());
    return 0;
}

TEST(minihost_console, KeepsEveryLineFromSeveralThreads) {
    mh::host_api host;
    auto* console = static_cast<host::console*>(host.create_service(&host::console_class, 0));
    ASSERT_NE(console, nullptr);
    print_job jobs[4];
    HANDLE threads[4];
    for (int t = 0; t < 4; ++t) {
        // Filled before the thread is created, since the thread may read it at once.
        jobs[t] = {console, t};
        threads[t] = CreateThread(nullptr, 0, print_lines, &jobs[t], 0, nullptr);
        ASSERT_NE(threads[t], nullptr);
    }
    // TRUE waits for all four threads, so nothing prints any more when the lines are counted.
    ASSERT_EQ(WaitForMultipleObjects(4, threads, TRUE, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    for (HANDLE h : threads) CloseHandle(h);
    // Null texts must be stored as empty ones. Printed after the threads have ended, this is
    // certain to be the last line, index 800.
    console->print(3, nullptr, nullptr);
    console->release();

    auto lines = host.console_lines();
    ASSERT_EQ(lines.size(), 801u);
    EXPECT_EQ(host.count_lines("line"), 800u);
    // Each of the four threads prints severity 2 for i = 1, 4, ... 199, which is 67 lines, so 268
    // in all.
    EXPECT_EQ(host.count_lines("line", 2), 4u * 67u);
    int per_thread[4] = {};
    for (size_t i = 0; i < 800; ++i) {
        ASSERT_EQ(lines[i].source.substr(0, 6), "thread");
        // The threads' lines may interleave in any order, so only the totals are checked. The
        // digit after "thread" is the index: "thread3" counts for entry 3. That works for single
        // digits only.
        ++per_thread[lines[i].source[6] - '0'];
    }
    for (int n : per_thread) EXPECT_EQ(n, 200);
    EXPECT_EQ(lines[800].message, "");
    EXPECT_EQ(lines[800].source, "");
    host.clear_console();
    EXPECT_TRUE(host.console_lines().empty());
}

// ---- File systems ---------------------------------------------------------------------

host::file_system* file_system(mh::host_api& host, unsigned index) {
    // Null past the last index, which the search loop in the http test uses as its end. Otherwise
    // the caller owns a reference.
    return static_cast<host::file_system*>(host.create_service(&host::file_system_class, index));
}

// `local` tells which of the host's two file systems must claim the path; the other must refuse
// it.
struct path_case {
    const char* path;
    bool local;
    const char* canonical;  // null: not canonicalised
};

void PrintTo(const path_case& c, std::ostream* os) {
    *os << c.path;
}

class local_paths : public ::testing::TestWithParam<path_case> {};

TEST_P(local_paths, CanonicalFormIsAPlainWindowsPath) {
    mh::host_api host;
    host::file_system* local = file_system(host, 0);
    host::file_system* http = file_system(host, 1);
    // The starting text shows whether a refused path leaves the output alone.
    host::utf8_buffer out("untouched");
    const path_case& c = GetParam();
    // handles_path and canonicalize_path return int, so any nonzero value counts as yes.
    EXPECT_EQ(local->handles_path(c.path) != 0, c.local);
    EXPECT_EQ(http->handles_path(c.path) != 0, !c.local);
    EXPECT_EQ(local->canonicalize_path(c.path, &out) != 0, c.canonical != nullptr);
    EXPECT_STREQ(out.text(), c.canonical ? c.canonical : "untouched");
    local->release();
    http->release();
}

INSTANTIATE_TEST_SUITE_P(
    minihost_files, local_paths,
    ::testing::Values(
        path_case{"C:\\music\\a.wav", true, "C:\\music\\a.wav"},
        path_case{"file://C:\\music\\a.wav", true, "C:\\music\\a.wav"},
        path_case{"FILE:///C:/music/a.wav", true, "C:\\music\\a.wav"},
        path_case{"C:\\music\\sub\\..\\.\\a.wav", true, "C:\\music\\a.wav"},
        path_case{"file://C:\\\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0\\\xE4\xB8\x96.wav", true,
                  "C:\\\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0\\\xE4\xB8\x96.wav"},
        path_case{"C:\\100%20sure.wav", true, "C:\\100%20sure.wav"},  // no percent decoding
        path_case{"\\\\server\\share\\a.wav", true, "\\\\server\\share\\a.wav"},
        path_case{"http://127.0.0.1/a.wav", false, nullptr},
        path_case{"HTTPS://example.invalid/a.wav", false, nullptr}));

TEST(minihost_files, LocalReaderReadsANonAnsiFileWholeThroughAFileUrl) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps runs at the same time from sharing a file.
    std::string path = u8::narrow(temp) + "mh_\xD0\xA4\xE6\x97\xA5_" +
                       std::to_string(GetCurrentProcessId()) + ".bin";
    const std::string data = "0123456789";
    // Opened without sharing, so the handle must be closed before a reader can open the file.
    HANDLE h = u8::create_file(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written;
    WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    CloseHandle(h);

    mh::host_api host;
    host::file_system* local = file_system(host, 0);
    std::string url = "file://" + path;
    // create_reader only picks the reader; the path goes to open once more, and that is where a
    // failure shows.
    host::reader* r = local->create_reader(url.c_str());
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->open(url.c_str(), host::reader::mode_read));
    EXPECT_EQ(r->get_length(), data.size());
    std::string got(data.size(), '\0');
    // Two reads of 4 and 6 bytes make up the 10, so the second must go on where the first stopped.
    EXPECT_NE(r->read(&got[0], 4), 0);
    EXPECT_NE(r->read(&got[4], 6), 0);
    EXPECT_EQ(got, data);
    char more;
    EXPECT_EQ(r->read(&more, 1), 0);  // past the end: not count bytes
    r->release();

    r = local->create_reader(path.c_str());
    EXPECT_FALSE(r->open(path.c_str(), 2));  // only reading is offered
    r->release();
    u8::delete_file(path.c_str());
    // The file is gone, yet a reader is still expected; only open reports the missing file.
    r = local->create_reader(path.c_str());
    EXPECT_FALSE(r->open(path.c_str(), host::reader::mode_read));
    r->release();
    local->release();
}

// `reads_whole` matters only when `opens` is true. It is false where the server announces more
// bytes than it sends.
struct http_case {
    const char* name;
    testsupport::loopback_http_server::resource resource;
    bool opens;
    bool reads_whole;
};

void PrintTo(const http_case& c, std::ostream* os) {
    *os << c.name;
}

class http_items : public ::testing::TestWithParam<http_case> {};

TEST_P(http_items, ReaderOverLoopbackReportsLengthAndReadsWhole) {
    testsupport::loopback_http_server server;
    ASSERT_TRUE(server.running());
    const http_case& c = GetParam();
    // The query is part of what the server must see.
    server.add("/dir/item.wav?v=2&t=x", c.resource);
    std::string url = server.url("/dir/item.wav?v=2&t=x");

    // Through the host as the component goes: the first file system that handles the path.
    mh::host_api host;
    host::file_system* fs = nullptr;
    // Index 0, the local file system, refuses the address and is released; index 1 accepts and
    // leaves the loop still holding its reference. A null would end the search.
    for (unsigned i = 0; (fs = file_system(host, i)) != nullptr; ++i) {
        if (fs->handles_path(url.c_str())) break;
        fs->release();
    }
    ASSERT_NE(fs, nullptr);
    host::reader* r = fs->create_reader(url.c_str());
    fs->release();
    ASSERT_NE(r, nullptr);
    // An error status such as 404 must fail in open, not later in read.
    ASSERT_EQ(r->open(url.c_str(), host::reader::mode_read), c.opens);
    if (c.opens) {
        const std::string& body = c.resource.body;
        // The announced length, which may exceed what arrives: short_body sends 10 bytes, claims
        // 100 and gets a buffer of 100. Without a Content-Length header it must still equal the
        // body's size.
        unsigned length = r->get_length();
        if (c.reads_whole) {
            ASSERT_EQ(length, body.size());
            std::string got(length, '\0');
            // For the empty body this asks for 0 bytes and still expects success: nothing wanted
            // and nothing missing is a full read. `got[0]` is then the string's terminator, which
            // may be addressed.
            EXPECT_NE(r->read(&got[0], length), 0);
            EXPECT_EQ(got, body);
            char more;
            EXPECT_EQ(r->read(&more, 1), 0);
        } else {
            // Fewer bytes came than announced: the read says so.
            std::string got(length, '\0');
            EXPECT_EQ(r->read(&got[0], length), 0);
        }
    }
    r->release();
    // One request serves open, length and reads together; a separate probe for the length would
    // raise this to 2.
    EXPECT_EQ(server.requests(), 1);
}

// 7 and 256 share no factor, so each run of 256 bytes holds every byte value once, zero and line
// ends included. That exposes a reader which treats the body as text or stops at a zero.
std::string binary_body() {
    std::string body;
    for (int i = 0; i < 100000; ++i) body.push_back(static_cast<char>(i * 7));
    return body;
}

INSTANTIATE_TEST_SUITE_P(
    minihost_files, http_items,
    ::testing::Values(http_case{"content_length", {binary_body(), 200, true, -1}, true, true},
                      http_case{"no_content_length", {binary_body(), 200, false, -1}, true, true},
                      http_case{"empty_body", {"", 200, true, -1}, true, true},
                      http_case{"short_body", {"only ten b", 200, true, 100}, true, false},
                      http_case{"not_found", {"missing", 404, true, -1}, false, false},
                      http_case{"server_error", {"oops", 500, true, -1}, false, false}),
    [](const ::testing::TestParamInfo<http_case>& info) { return std::string(info.param.name); });

// A server that stops answering: the reader gives up after the host's bound instead of
// waiting for the server (which holds the connection for 5 s), and says it failed.
TEST(minihost_files, HttpReaderGivesUpOnASilentServerAndReportsFailure) {
    using resource = testsupport::loopback_http_server::resource;
    testsupport::loopback_http_server server;
    ASSERT_TRUE(server.running());
    resource silent;
    // Nothing is answered at all, so the failure has to come from open.
    silent.stall = resource::stall_before_head;
    server.add("/silent.wav", silent);
    resource cut;
    cut.body = "first part";
    // Ten bytes arrive out of 1000 announced, then silence. The head is complete, so open succeeds
    // and the failure falls to read.
    cut.claimed_length = 1000;
    cut.stall = resource::stall_after_body;
    server.add("/cut.wav", cut);

    mh::host_api::options opts;
    opts.http_timeout_ms = 300;
    mh::host_api host(opts);
    host::file_system* http = file_system(host, 1);
    ASSERT_NE(http, nullptr);

    std::string url = server.url("/silent.wav");
    host::reader* r = http->create_reader(url.c_str());
    ASSERT_NE(r, nullptr);
    // The difference of two unsigned tick counts stays right even if the counter wraps. The limit
    // of 3000 ms lies between the 300 ms set above and the 5 s for which the server holds on, so
    // it tells giving up from waiting.
    DWORD start = GetTickCount();
    EXPECT_FALSE(r->open(url.c_str(), host::reader::mode_read));
    EXPECT_LT(GetTickCount() - start, 3000u);
    r->release();

    url = server.url("/cut.wav");
    r = http->create_reader(url.c_str());
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->open(url.c_str(), host::reader::mode_read));
    EXPECT_EQ(r->get_length(), 1000u);
    std::string got(1000, '\0');
    // Timed anew, because the bound applies to the read as well as to opening.
    start = GetTickCount();
    EXPECT_EQ(r->read(&got[0], 1000), 0);
    EXPECT_LT(GetTickCount() - start, 3000u);
    r->release();
    http->release();
}

// Redirects are followed to the item, relative or absolute, but only so far and only to
// http://; the reader says why it gave up, and a server that redirects to itself sees a
// bounded number of requests.
TEST(minihost_files, HttpReaderFollowsRedirectsWithinItsBounds) {
    using resource = testsupport::loopback_http_server::resource;
    testsupport::loopback_http_server server;
    ASSERT_TRUE(server.running());
    auto redirect = [](int status, const std::string& to) {
        resource r;
        r.status = status;
        r.location = to;
        return r;
    };
    // Two hops, /first to /second to /item.wav, the first relative and the second absolute.
    server.add("/first", redirect(302, "/second"));
    server.add("/second", redirect(301, server.url("/item.wav")));
    resource item;
    item.body = binary_body();
    server.add("/item.wav", item);
    server.add("/loop", redirect(302, "/loop"));
    server.add("/local", redirect(302, "file:///C:/windows/win.ini"));
    resource silent;
    silent.stall = resource::stall_before_head;
    server.add("/silent", silent);

    mh::host_api::options opts;
    // Bounds the whole exchange, which is where the "0.5 s" in the last message comes from.
    opts.http_total_ms = 500;
    mh::host_api host(opts);
    host::file_system* http = file_system(host, 1);
    ASSERT_NE(http, nullptr);
    // Returns the body, or a text in brackets that says what failed, so that each expectation
    // below is one comparison.
    auto open = [&](const char* path) {
        const std::string url = server.url(path);
        host::reader* r = http->create_reader(url.c_str());
        const bool opened = r && r->open(url.c_str(), host::reader::mode_read);
        std::string got;
        if (opened) {
            got.assign(r->get_length(), '\0');
            if (!got.empty() && !r->read(&got[0], r->get_length())) got = "(read failed)";
        }
        if (r) r->release();
        // The reason is kept by the host, so it can be asked for after the reader has been
        // released.
        return opened ? got : "(failed: " + host.http_last_failure() + ")";
    };

    // Compared inside EXPECT_TRUE, so a mismatch doesn't print 100,000 binary bytes.
    EXPECT_TRUE(open("/first") == item.body);
    // Characters outside ASCII travel percent-encoded as UTF-8, whatever the code page.
    server.add("/%CE%B1%CE%B2%20%E6%9B%B2.wav", item);
    // The raw UTF-8 bytes and the space must reach the server as %CE%B1%CE%B2%20%E6%9B%B2, the
    // address added above; any other encoding would miss the item.
    EXPECT_TRUE(open("/\xce\xb1\xce\xb2 \xe6\x9b\xb2.wav") == item.body);
    // A fragment stays with the client.
    EXPECT_TRUE(open("/item.wav#part/2") == item.body);
    // Still empty, since every open so far has succeeded. It has to be checked before the failing
    // ones below.
    EXPECT_EQ(host.http_last_failure(), "");
    const int before = server.requests();
    EXPECT_EQ(open("/loop"), "(failed: the server redirected more than 10 times)");
    // The first request and ten followed redirects make 11; the eleventh redirect is not followed.
    EXPECT_EQ(server.requests() - before, 11);
    EXPECT_EQ(open("/local"), "(failed: not an http:// address: file:///C:/windows/win.ini)");
    EXPECT_EQ(open("/silent"), "(failed: no complete answer within 0.5 s)");
    http->release();
}

// ---- Media database -------------------------------------------------------------------

class media_db_test : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = static_cast<host::media_db*>(host_.create_service(&host::media_db_class, 0));
        // A failed assertion here skips the test's body, but TearDown still runs, hence its null
        // check.
        ASSERT_NE(db_, nullptr);
    }
    void TearDown() override {
        if (db_) db_->release();
        // The host is a member and still alive here, so a test that kept a reference to the
        // database is caught.
        EXPECT_EQ(host_.outstanding_references(host::media_db_class, 0), 0);
    }
    // Looks the record up through an entry of its own and releases it before returning. False
    // means there was no entry or no record.
    bool query(const char* path, int number, mh::item_info* out) {
        mh::location loc(path, number);
        host::media_db_entry* e = db_->entry_for(&loc);
        if (!e) return false;
        bool found = e->query(out, 0);
        e->release();
        return found;
    }
    void update(mh::item_info* info) {
        // The key, path and number, comes from the info's own location.
        host::media_db_entry* e = db_->entry_for(info->get_location());
        ASSERT_NE(e, nullptr);
        // Locks around the update on the same thread, so the update must not wait for the lock its
        // own caller holds.
        db_->lock();
        e->update(info, 0);
        db_->unlock();
        e->release();
    }

    // A new host for each test, so each starts with an empty database.
    mh::host_api host_;
    host::media_db* db_ = nullptr;
};

TEST_F(media_db_test, KeyedByPathAndSubsongUpdateStoresQueryFills) {
    mh::item_info first("C:\\album\\disc.cue", 1);
    first.add_meta_field("title", "One");
    first.add_meta_field("artist", "A");
    first.set_tech_field("codec", "WAV");
    first.set_length(61.5);
    update(&first);
    // Same path, other number: it must become a second record and leave the first as it was.
    mh::item_info second("C:\\album\\disc.cue", 2);
    second.set_length(30);
    update(&second);
    EXPECT_EQ(mh::db_update_count(host_.database()), 2u);

    mh::item_info got("C:\\album\\disc.cue", 1);
    // Two stale titles against one stored: the query has to replace the whole list of values, not
    // just the first, so index 1 is null afterwards.
    got.add_meta_field("title", "stale");
    got.add_meta_field("title", "stale too");
    got.add_meta_field("comment", "kept");
    ASSERT_TRUE(query("C:\\album\\disc.cue", 1, &got));
    EXPECT_STREQ(got.get_meta_field("title", 0), "One");
    EXPECT_EQ(got.get_meta_field("title", 1), nullptr);
    EXPECT_STREQ(got.get_meta_field("comment", 0), "kept");  // the record has none
    EXPECT_STREQ(got.get_meta_field("ARTIST", 0), "A");      // names are case-insensitive
    EXPECT_STREQ(got.get_tech_field("codec"), "WAV");
    EXPECT_EQ(got.get_length(), 61.5);

    double seconds = 0;
    EXPECT_TRUE(mh::db_lookup_length(host_.database(), "C:\\album\\disc.cue", 2, &seconds));
    EXPECT_EQ(seconds, 30.0);
    mh::item_info none("C:\\album\\disc.cue", 3);
    // A length that no record holds, so any write by the failed query would show.
    none.set_length(-1);
    EXPECT_FALSE(query("C:\\album\\disc.cue", 3, &none));
    EXPECT_EQ(none.get_length(), -1.0);  // untouched
    EXPECT_FALSE(query("c:\\album\\disc.cue", 1, &none));
    EXPECT_EQ(db_->entry_for(nullptr), nullptr);
}

TEST_F(media_db_test, SavedFileLoadsBackAndABadFileChangesNothing) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::string file = u8::narrow(temp) + "mh_db_\xD0\xB1\xD0\xB0\xD0\xB7\xD0\xB0_" +
                       std::to_string(GetCurrentProcessId()) + ".txt";
    // Holds a real tab, a real line break and a doubled backslash, characters that would split or
    // alter a record in a text file if they were written as they are.
    const char odd_path[] = "C:\\tab\there\\new\nline\\back\\\\slash.wav";
    mh::item_info info(odd_path, 4);
    info.add_meta_field("title", "T\xC3\xADtulo\twith tab");
    info.add_meta_field("title", "second");
    info.set_tech_field("codec", "MP3");
    // 0.1 has no exact binary form, and the loaded value is compared for equality, so the file
    // must keep enough digits to give back the same double.
    info.set_length(0.1);
    update(&info);
    // A record with a length and no fields, stored directly without an entry, has to survive the
    // file as well.
    mh::db_store_length(host_.database(), "C:\\plain.wav", 0, 12.0);
    ASSERT_TRUE(mh::db_save(host_.database(), file.c_str()));

    // A second host with a database of its own, so what is found there can only come from the
    // file.
    mh::host_api other;
    ASSERT_TRUE(mh::db_load(other.database(), file.c_str()));
    mh::item_info got(odd_path, 4);
    mh::location loc(odd_path, 4);
    auto* db = static_cast<host::media_db*>(other.create_service(&host::media_db_class, 0));
    host::media_db_entry* e = db->entry_for(&loc);
    db->release();
    ASSERT_TRUE(e->query(&got, 0));
    e->release();
    // Compares all fields at once, including both titles.
    EXPECT_EQ(got.meta_fields(), info.meta_fields());
    EXPECT_EQ(got.tech_fields(), info.tech_fields());
    EXPECT_EQ(got.get_length(), 0.1);
    double seconds = 0;
    EXPECT_TRUE(mh::db_lookup_length(other.database(), "C:\\plain.wav", 0, &seconds));
    EXPECT_EQ(seconds, 12.0);

    // A file that is not a database leaves the records as they were.
    HANDLE h = u8::create_file(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written;
    // Eight bytes, the line break included and the terminator not. CREATE_ALWAYS has already
    // emptied the good file.
    WriteFile(h, "garbage\n", 8, &written, nullptr);
    CloseHandle(h);
    EXPECT_FALSE(mh::db_load(other.database(), file.c_str()));
    // The record from the first load is still there, so a failed load must not clear the database
    // before it knows the file is good.
    EXPECT_TRUE(mh::db_lookup_length(other.database(), "C:\\plain.wav", 0, &seconds));
    u8::delete_file(file.c_str());
    // A missing file has to behave like a bad one: false, with the records kept.
    EXPECT_FALSE(mh::db_load(other.database(), file.c_str()));
    EXPECT_TRUE(mh::db_lookup_length(other.database(), "C:\\plain.wav", 0, &seconds));
}

}  // namespace
