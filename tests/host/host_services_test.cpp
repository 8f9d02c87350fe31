// The component's helpers over host services, against a small fake host that counts
// every reference it hands out, so a leaked or doubly released reference shows.
#include "host_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module_state.h"
#include "utf8_buffer.h"

namespace {

// Compares the bytes, not the addresses, so a class id matches wherever the caller keeps its copy.
bool same_guid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// Counts references; the fake host checks that every one taken was given back.
class counted_service {
public:
    // refs is the current balance while taken only grows: refs 0 with taken 2 means two references
    // were taken and both came back, where taken 0 means the service was never fetched.
    int refs = 0;
    int taken = 0;
};

// release() only counts and deletes nothing, so a test can keep the console on its stack and read
// its counters after the last reference is gone.
class fake_console final : public host::console, public counted_service {
public:
    int release() override { return --refs; }
    int add_ref() override {
        ++taken;
        return ++refs;
    }
    host::service_base* query_service_class(const GUID*) override { return nullptr; }
    void print(int severity, const char* message, const char* source) override {
        lines.push_back({severity, message, source});
        // Records the balance at the moment of the call. A final refs of 0 alone could not tell a
        // reference held during printing from one given back too early.
        refs_at_print.push_back(refs);
    }
    struct line {
        int severity;
        std::string message, source;
    };
    std::vector<line> lines;
    std::vector<int> refs_at_print;
};

class fake_reader final : public host::reader {
public:
    // The release counter belongs to the file system, because the reader no longer exists once it
    // has been released.
    explicit fake_reader(bool opens, int* released) : opens_(opens), released_(released) {}
    bool open(const char* path, int mode) override {
        opened_path = path;
        opened_mode = mode;
        return opens_;
    }
    int read(void*, unsigned) override { return 0; }
    unsigned get_length() override { return 0; }
    // Deletes the reader, so it must come from new and be released once. The counter goes up
    // first, while the member can still be read.
    void release() override {
        ++*released_;
        delete this;
    }
    std::string opened_path;
    int opened_mode = 0;

private:
    bool opens_;
    int* released_;
};

class fake_file_system final : public host::file_system, public counted_service {
public:
    // canonical: what canonicalize_path gives (empty: answers 0); serves: handles_path.
    fake_file_system(std::string canonical, bool serves, bool reader_opens)
        : canonical_(std::move(canonical)), serves_(serves), opens_(reader_opens) {}
    int release() override { return --refs; }
    int add_ref() override {
        ++taken;
        return ++refs;
    }
    host::service_base* query_service_class(const GUID*) override { return nullptr; }
    // With an empty canonical_ it answers 0 and leaves out untouched, so the caller has to go by
    // the result and not by the string.
    int canonicalize_path(const char*, host::utf8_string* out) override {
        if (canonical_.empty()) return 0;
        out->assign(canonical_.c_str(), host::utf8_string::npos);
        return 1;
    }
    // Notes each path it is asked about, also when it declines, so an empty asked proves that the
    // walk never got this far.
    int handles_path(const char* path) override {
        asked.push_back(path);
        return serves_;
    }
    // The caller owns the reader. last_reader is only a borrowed pointer that dangles after
    // release(), so look at the reader's fields before releasing it.
    host::reader* create_reader(const char* path) override {
        created_for = path;
        last_reader = new fake_reader(opens_, &readers_released);
        return last_reader;
    }
    std::vector<std::string> asked;
    std::string created_for;
    fake_reader* last_reader = nullptr;
    int readers_released = 0;

private:
    std::string canonical_;
    bool serves_, opens_;
};

class fake_host final : public host::host_api {
public:
    // Every call counts, also one answered with null. A service comes with one reference added,
    // which the caller must release; an unknown class or an index past the end gives null, and
    // that null is what ends a walk.
    host::service_base* create_service(const GUID* cls, unsigned index) override {
        ++requests;
        for (auto& [guid, list] : services) {
            if (!same_guid(*guid, *cls)) continue;
            if (index >= list.size()) return nullptr;
            list[index].first->add_ref();
            return list[index].first;
        }
        return nullptr;
    }
    unsigned host_version() override { return 1; }
    HWND get_main_window() override { return nullptr; }

    void add(const GUID& cls, fake_console* c) { find(cls).push_back({c, c}); }
    void add(const GUID& cls, fake_file_system* fs) { find(cls).push_back({fs, fs}); }

    int requests = 0;

private:
    using entry = std::pair<host::service_base*, counted_service*>;
    // Starts an empty list for a class not seen before. It keeps the address of cls, so the id
    // must outlive the host, and the returned reference must be used before another class is
    // added, since growing services can move the lists.
    std::vector<entry>& find(const GUID& cls) {
        for (auto& [guid, list] : services)
            if (same_guid(*guid, cls)) return list;
        services.push_back({&cls, {}});
        return services.back().second;
    }
    std::vector<std::pair<const GUID*, std::vector<entry>>> services;
};

class HostServices : public ::testing::Test {
protected:
    // The component's name and host are module-wide and outlive a test. Without the reset, a name
    // set by an earlier test would show as the source of a message that expects none.
    void SetUp() override {
        wa::set_component_file_name("");
        wa::set_host_api(&host_);
    }
    // host_ dies with the fixture, so the module must let go of its pointer first.
    void TearDown() override { wa::set_host_api(nullptr); }
    fake_host host_;
};

TEST_F(HostServices, ConsoleMessageTakesTheFirstConsoleForEachLine) {
    fake_console first, second;
    host_.add(host::console_class, &first);
    host_.add(host::console_class, &second);

    wa::console_message(wa::severity_info, "before the name is set");
    wa::set_component_file_name("input_winamp.dll");
    wa::console_message(wa::severity_error, "after");

    ASSERT_EQ(first.lines.size(), 2u);
    EXPECT_EQ(first.lines[0].severity, 3);
    EXPECT_EQ(first.lines[0].source, "");
    EXPECT_EQ(first.lines[1].severity, 1);
    EXPECT_EQ(first.lines[1].message, "after");
    EXPECT_EQ(first.lines[1].source, "input_winamp.dll");
    EXPECT_EQ(first.taken, 2);                                 // taken afresh per message
    EXPECT_EQ(first.refs_at_print, (std::vector<int>{1, 1}));  // held while printing
    EXPECT_EQ(first.refs, 0);                                  // and released after
    EXPECT_TRUE(second.lines.empty());
    EXPECT_EQ(second.taken, 0);
}

TEST_F(HostServices, ConsoleMessageWithoutConsoleOrHostIsDropped) {
    wa::console_message(wa::severity_error, "nobody listens");
    // One request, for index 0, answered with null: the missing console is found by asking the
    // host.
    EXPECT_EQ(host_.requests, 1);
    wa::set_host_api(nullptr);
    wa::console_message(wa::severity_error, "no host");
    // Still 1, so the host set earlier is not asked again once it has been taken away.
    EXPECT_EQ(host_.requests, 1);
}

TEST_F(HostServices, WalkVisitsEveryServiceAndReleasesEachReference) {
    fake_file_system a("", false, false), b("", false, false), c("", false, false);
    host_.add(host::file_system_class, &a);
    host_.add(host::file_system_class, &b);
    host_.add(host::file_system_class, &c);

    std::vector<host::service_base*> seen;
    // The callback's result steers the walk: false goes on to the next service, true stops it.
    wa::for_each_service(host::file_system_class, [&](host::service_base* s) {
        seen.push_back(s);
        return false;
    });
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(host_.requests, 4);  // indexes 0 to 3, the last one yielding null

    seen.clear();
    wa::for_each_service(host::file_system_class, [&](host::service_base* s) {
        seen.push_back(s);
        return seen.size() == 2;  // stop at the second
    });
    EXPECT_EQ(seen.size(), 2u);
    // This includes b, on which the second walk stopped: stopping early must still give back the
    // reference in hand.
    for (auto* fs : {&a, &b, &c}) EXPECT_EQ(fs->refs, 0);
    // The one reference is from the first walk; the second stopped at b and never fetched c.
    EXPECT_EQ(c.taken, 1);
}

TEST_F(HostServices, OpenReaderCanonicalisesThenOpensThroughTheFirstServingSystem) {
    fake_file_system plain("", false, true);
    fake_file_system canon("C:\\music\\a.wav", false, true);
    fake_file_system later_canon("D:\\wrong", false, true);
    fake_file_system serving("", true, true);
    fake_file_system also_serving("", true, true);
    // The order of registration decides the outcome. plain cannot canonicalise, so canon supplies
    // the path before later_canon could make it D:\wrong. That path is then declined by the first
    // three and taken by serving, before also_serving is asked.
    for (auto* fs : {&plain, &canon, &later_canon, &serving, &also_serving})
        host_.add(host::file_system_class, fs);

    host::reader* r = wa::open_reader("file://C:/music/a.wav");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(serving.created_for, "C:\\music\\a.wav");
    EXPECT_EQ(serving.last_reader->opened_path, "C:\\music\\a.wav");
    EXPECT_EQ(serving.last_reader->opened_mode, 1);
    EXPECT_TRUE(also_serving.asked.empty());
    // A reader that opened belongs to the caller, who must release it.
    r->release();
    for (auto* fs : {&plain, &canon, &later_canon, &serving, &also_serving}) EXPECT_EQ(fs->refs, 0);
}

TEST_F(HostServices, OpenReaderFailures) {
    // Nobody canonicalises: the path goes on unchanged; the reader fails to open and is
    // given back.
    fake_file_system serving("", true, false);
    host_.add(host::file_system_class, &serving);
    EXPECT_EQ(wa::open_reader("http://x/a.wav"), nullptr);
    EXPECT_EQ(serving.created_for, "http://x/a.wav");
    // open_reader answered null, so the caller has nothing to release and the failed reader must
    // already have been given back inside.
    EXPECT_EQ(serving.readers_released, 1);
    EXPECT_EQ(serving.refs, 0);

    // A host without any file system: nobody canonicalises and nobody serves, which must end in
    // null as well.
    fake_host empty;
    wa::set_host_api(&empty);
    EXPECT_EQ(wa::open_reader("C:\\a.wav"), nullptr);
}

}  // namespace
