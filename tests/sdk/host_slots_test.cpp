// Proves the slot order of every host interface as the minimal host implements it: each
// case takes the object's vtable as an array of thiscall entries, calls slot N by index
// and checks that the effect is the one that slot stands for. A wrong order in the shared
// header, or a stray virtual, makes the effect land somewhere else.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

#include "minihost.h"
#include "utf8_api.h"
#include "utf8_buffer.h"

namespace {

// Calls entry `slot` of the vtable whose address is the object's first pointer. No prototype
// converts the arguments: A is deduced from what the caller writes, so each argument must already
// have the exact type of the slot's parameter. Hence `8u`, `~0u` and the casts to base pointers in
// the cases. Under thiscall the callee pops the arguments, so one of the wrong size also
// unbalances the stack.
template <class R, class... A>
R call_slot(const void* object, int slot, A... args) {
    using entry = R(__thiscall*)(const void*, A...);
    void* const* vtable = *static_cast<void* const* const*>(object);
    return reinterpret_cast<entry>(vtable[slot])(object, args...);
}

// One host process for every case: the main window lives on the test's thread.
mh::host_api& shared_host() {
    // Built on the first call, so the thread that runs the first case owns the main window.
    // Records, console lines and references left by one case are visible to the next.
    static mh::host_api host;
    return host;
}

template <class T>
T* service(const GUID& cls, unsigned index) {
    // The caller owns the returned reference and must release it. Past the last index the result
    // is null, which the cast keeps.
    return static_cast<T*>(shared_host().create_service(&cls, index));
}

// Path of the running test program in UTF-8: a file that surely exists and starts with the bytes
// "MZ". The reader and find_enumerator cases rely on it.
std::string probe_file() {
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    return u8::narrow(exe);
}

// The three common slots, checked on the host's own service objects.
void check_common_slots(host::service_base* s, const GUID& cls) {
    ASSERT_NE(s, nullptr);
    // The two counts are compared with each other, not with fixed numbers, as the host's own holds
    // are unknown here: if slot 1 returns 3, slot 0 must return 2.
    int after_add = call_slot<int>(s, 1);
    EXPECT_EQ(call_slot<int>(s, 0), after_add - 1);
    host::service_base* same = call_slot<host::service_base*>(s, 2, &cls);
    EXPECT_EQ(same, s);
    // A successful class query adds a reference, which has to be given back apart from the
    // caller's.
    if (same) same->release();
    EXPECT_EQ(call_slot<host::service_base*>(s, 2, &host::input_service_class), nullptr);
    // Uses up the caller's reference, which is why the media_db case fetches its service again
    // after this check.
    s->release();
}

DWORD WINAPI store_while_locked(void*) {
    mh::db_store_length(shared_host().database(), "C:\\locked.wav", 0, 1.0);
    return 0;
}

// The name becomes the last part of the test's name, so it must be unique and made of letters,
// digits and underscores.
struct slot_case {
    const char* name;
    std::function<void()> check;
};

// The table is filled before main runs, but the host is touched only inside the lambdas, once a
// case is executed.
const slot_case slot_cases[] = {
    {"host_api",
     [] {
         mh::host_api& h = shared_host();
         auto* c = call_slot<host::service_base*>(&h, 0, &host::console_class, 0u);
         ASSERT_NE(c, nullptr);
         // Exactly 1 also means that cases run earlier on the shared host gave back their console
         // references.
         EXPECT_EQ(h.outstanding_references(host::console_class, 0), 1);
         c->release();
         EXPECT_EQ(call_slot<host::service_base*>(&h, 0, &host::console_class, 1u), nullptr);
         EXPECT_EQ(call_slot<unsigned>(&h, 1), h.host_version());
         HWND main = call_slot<HWND>(&h, 2);
         EXPECT_TRUE(IsWindow(main));
         EXPECT_EQ(main, h.get_main_window());
     }},
    {"console",
     [] {
         auto* c = service<host::console>(host::console_class, 0);
         check_common_slots(c, host::console_class);
         // Drops whatever earlier cases printed, so that exactly one line is expected below.
         shared_host().clear_console();
         call_slot<void>(c, 3, 2, "slot three", "probe.dll");
         auto lines = shared_host().console_lines();
         ASSERT_EQ(lines.size(), 1u);
         EXPECT_EQ(lines[0].severity, 2);
         EXPECT_EQ(lines[0].message, "slot three");
         EXPECT_EQ(lines[0].source, "probe.dll");
     }},
    {"file_system",
     [] {
         for (unsigned i = 0; i < 2; ++i) {
             auto* fs = service<host::file_system>(host::file_system_class, i);
             check_common_slots(fs, host::file_system_class);
         }
         auto* local = service<host::file_system>(host::file_system_class, 0);
         auto* http = service<host::file_system>(host::file_system_class, 1);
         host::utf8_buffer out;
         EXPECT_EQ(call_slot<int>(local, 3, "file://C:\\a\\..\\b.wav",
                                  static_cast<host::utf8_string*>(&out)),
                   1);
         EXPECT_STREQ(out.text(), "C:\\b.wav");
         EXPECT_EQ(call_slot<int>(local, 4, "http://h/x"), 0);
         EXPECT_EQ(call_slot<int>(http, 4, "http://h/x"), 1);
         // Creating a reader doesn't open anything, so the file need not exist; the http file
         // system refuses the same path with null.
         auto* r = call_slot<host::reader*>(local, 5, "C:\\x.wav");
         ASSERT_NE(r, nullptr);
         r->release();
         EXPECT_EQ(call_slot<host::reader*>(http, 5, "C:\\x.wav"), nullptr);
         local->release();
         http->release();
     }},
    {"reader",
     [] {
         auto* fs = service<host::file_system>(host::file_system_class, 0);
         std::string path = probe_file();
         host::reader* r = fs->create_reader(path.c_str());
         // The reader has to work without the reference to the file system that made it.
         fs->release();
         ASSERT_NE(r, nullptr);
         ASSERT_TRUE(call_slot<bool>(r, 0, path.c_str(), 1));
         unsigned length = call_slot<unsigned>(r, 2);
         EXPECT_GT(length, 2u);
         char mz[2] = {};
         // A nonzero result means that all the requested bytes came, here 2.
         EXPECT_NE(call_slot<int>(r, 1, static_cast<void*>(mz), 2u), 0);
         EXPECT_EQ(std::string(mz, 2), "MZ");
         call_slot<void>(r, 3);  // release: frees it
     }},
    {"item_info",
     [] {
         mh::item_info info("C:\\song.wav", 3);
         // Slot 0 appends instead of replacing, so index 1 finds "Second".
         call_slot<void>(&info, 0, "title", "First");
         call_slot<void>(&info, 0, "title", "Second");
         EXPECT_STREQ(call_slot<const char*>(&info, 1, "title", 1u), "Second");
         call_slot<void>(&info, 2, "codec", "WAV");
         EXPECT_STREQ(call_slot<const char*>(&info, 3, "codec"), "WAV");
         auto* loc = call_slot<host::item_location*>(&info, 4);
         ASSERT_NE(loc, nullptr);
         EXPECT_STREQ(loc->get_path(), "C:\\song.wav");
         call_slot<void>(&info, 5, 12.5);
         EXPECT_EQ(call_slot<double>(&info, 6), 12.5);
         // Four writes give four entries in call order; the getters called in between leave none.
         EXPECT_EQ(info.write_log(),
                   (std::vector<std::string>{"meta:title=First", "meta:title=Second",
                                             "tech:codec=WAV", "length=12.5"}));
     }},
    {"item_location",
     [] {
         // On the heap, because slot 4 frees it. The start values differ from those set below, so
         // a setter that does nothing shows.
         auto* loc = new mh::location("a.wav", 1);
         call_slot<void>(loc, 1, "b.wav");
         EXPECT_STREQ(call_slot<const char*>(loc, 0), "b.wav");
         call_slot<void>(loc, 3, 7);
         EXPECT_EQ(call_slot<int>(loc, 2), 7);
         // The argument 1 asks for the memory to be freed after destruction, so `loc` is dangling
         // from here on.
         call_slot<void>(loc, 4, 1u);  // deleting destructor
     }},
    {"media_db",
     [] {
         auto* db = service<host::media_db>(host::media_db_class, 0);
         check_common_slots(db, host::media_db_class);
         db = service<host::media_db>(host::media_db_class, 0);
         mh::location loc("C:\\slots.wav", 2);
         host::media_db_entry* e =
             call_slot<host::media_db_entry*>(db, 5, static_cast<const host::item_location*>(&loc));
         ASSERT_NE(e, nullptr);
         e->release();

         // Slot 3 takes the database's lock: another thread's store waits for slot 4.
         call_slot<void>(db, 3);
         HANDLE writer = CreateThread(nullptr, 0, store_while_locked, nullptr, 0, nullptr);
         ASSERT_NE(writer, nullptr);
         // The timeout is the expected result: the writer must still be waiting after 50 ms. The
         // 5000 ms below are only an upper bound, as that wait ends when the thread does.
         EXPECT_EQ(WaitForSingleObject(writer, 50), static_cast<DWORD>(WAIT_TIMEOUT));
         call_slot<void>(db, 4);
         EXPECT_EQ(WaitForSingleObject(writer, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
         CloseHandle(writer);
         db->release();
     }},
    {"media_db_entry",
     [] {
         auto* db = service<host::media_db>(host::media_db_class, 0);
         mh::location loc("C:\\entry.wav", 0);
         host::media_db_entry* e = db->entry_for(&loc);
         db->release();
         ASSERT_NE(e, nullptr);
         mh::item_info stored("C:\\entry.wav");
         stored.set_length(3.25);
         EXPECT_TRUE(call_slot<bool>(e, 2, static_cast<host::item_info*>(&stored), 0));
         // A fresh object, so 3.25 can only have come from the database.
         mh::item_info fetched("C:\\entry.wav");
         EXPECT_TRUE(call_slot<bool>(e, 1, static_cast<host::item_info*>(&fetched), 0));
         EXPECT_EQ(fetched.get_length(), 3.25);
         EXPECT_EQ(call_slot<int>(e, 0), 0);  // last reference: freed
     }},
    {"sample_block",
     [] {
         mh::sample_block b;
         // Slot 2 sizes the block and returns its buffer, which slot 0 must then return unchanged.
         double* p = call_slot<double*>(&b, 2, 8u);
         ASSERT_NE(p, nullptr);
         EXPECT_EQ(call_slot<double*>(&b, 0), p);
         EXPECT_EQ(call_slot<unsigned>(&b, 1), 8u);
         // Setters in slots 3 to 5 pair with getters in 6 to 8. Three different values make a swap
         // visible: 44100 set through slot 3 must come back from slot 6.
         call_slot<void>(&b, 3, 44100u);
         call_slot<void>(&b, 4, 2u);
         call_slot<void>(&b, 5, 4u);
         EXPECT_EQ(call_slot<unsigned>(&b, 6), 44100u);
         EXPECT_EQ(call_slot<unsigned>(&b, 7), 2u);
         EXPECT_EQ(call_slot<unsigned>(&b, 8), 4u);
     }},
    {"utf8_string",
     [] {
         host::utf8_buffer s;
         // ~0u as the limit takes the string up to its terminator; the limit 3 below takes " wo"
         // of " world", giving "hello wo".
         call_slot<void>(&s, 2, "hello", ~0u);
         call_slot<void>(&s, 1, " world", 3u);
         EXPECT_STREQ(call_slot<const char*>(&s, 0), "hello wo");
         call_slot<void>(&s, 3, 4u);
         EXPECT_EQ(call_slot<unsigned>(&s, 4), 4u);
         EXPECT_STREQ(s.text(), "hell");
     }},
    {"config_writer",
     [] {
         mh::memory_writer w;
         // Two bytes, without the literal's terminator.
         call_slot<void>(&w, 0, static_cast<const void*>("ab"), 2u);
         EXPECT_EQ(w.bytes, (std::vector<std::uint8_t>{'a', 'b'}));
     }},
    {"find_enumerator",
     [] {
         std::string exe = probe_file();
         std::string folder = exe.substr(0, exe.find_last_of('\\') + 1);
         // A full name without wildcards matches one file, so the first step through slot 0
         // reports the end. The name must be that of a file beside the running program.
         u8::find_enumerator* e = u8::find_first_file((folder + "test_sdk.exe").c_str());
         ASSERT_NE(e, nullptr);
         EXPECT_STREQ(call_slot<const char*>(e, 1), "test_sdk.exe");
         EXPECT_EQ(call_slot<int>(e, 0), 0);
         call_slot<void>(e, 2, 1u);
     }},
};

// Found by googletest through the argument's namespace; without it a failure would print the
// struct's raw bytes.
void PrintTo(const slot_case& c, std::ostream* os) {
    *os << c.name;
}

class host_slots : public ::testing::TestWithParam<slot_case> {};

TEST_P(host_slots, SlotNDoesWhatSlotNStandsFor) {
    GetParam().check();
}

INSTANTIATE_TEST_SUITE_P(every_interface, host_slots, ::testing::ValuesIn(slot_cases),
                         [](const ::testing::TestParamInfo<slot_case>& info) {
                             // Yields test names such as
                             // every_interface/host_slots.SlotNDoesWhatSlotNStandsFor/console,
                             // which can be used in a filter.
                             return std::string(info.param.name);
                         });

}  // namespace
