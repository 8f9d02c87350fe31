// What the input-service tests share: a registry built once over a folder holding copies of
// our plug-ins, a fresh minimal host per test, an in-memory file system for items that are
// not local files, and small file helpers. Everything runs under Wine on the test's thread.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "file_info.h"
#include "input_winamp.h"
#include "minihost.h"
#include "module_state.h"
#include "pull_plugin_api.h"
#include "setting.h"
#include "test_plugin_api.h"
#include "utf8_api.h"
#include "wa_input.h"

namespace input_test {

// How an opened decoder decodes: through the plug-in's direct-reading functions, or Play.
inline bool reads_directly(const wa::wa_input* o) {
    return o->session() && o->session()->path() == wa::decoder_session::route::direct;
}
inline bool plays(const wa::wa_input* o) {
    return o->session() && o->session()->path() == wa::decoder_session::route::play;
}

inline std::wstring widen(const std::string& s) {
    return u8::widen(s.c_str());
}

inline std::string temp_folder() {
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    return u8::narrow(std::wstring(buffer, n).c_str());
}

inline bool file_exists(const std::string& path) {
    DWORD a = GetFileAttributesW(widen(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

inline bool folder_exists(const std::string& path) {
    DWORD a = GetFileAttributesW(widen(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

inline std::string parent_of(const std::string& path) {
    return path.substr(0, path.find_last_of('\\'));
}

inline bool write_file(const std::string& path, const std::string& bytes) {
    HANDLE f = CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(f);
    return ok && written == bytes.size();
}

inline std::string read_file(const std::string& path) {
    HANDLE f = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return "<missing>";
    std::string out;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(f, chunk, sizeof chunk, &got, nullptr) && got) out.append(chunk, got);
    CloseHandle(f);
    return out;
}

// A fresh folder of the temporary folder, removed with what it holds.
class scratch_folder {
public:
    explicit scratch_folder(const std::string& name) {
        static std::atomic<int> counter{0};
        path_ = temp_folder() + name + "_" + std::to_string(GetCurrentProcessId()) + "_" +
                std::to_string(++counter);
        CreateDirectoryW(widen(path_).c_str(), nullptr);
    }
    ~scratch_folder() {
        WIN32_FIND_DATAW d;
        HANDLE h = FindFirstFileW(widen(path_ + "\\*").c_str(), &d);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                DeleteFileW(widen(path_ + "\\" + u8::narrow(d.cFileName)).c_str());
            } while (FindNextFileW(h, &d));
            FindClose(h);
        }
        RemoveDirectoryW(widen(path_).c_str());
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};

// A tone file for the test plug-ins: key=value lines.
inline std::string tone(const std::string& extra = "") {
    return "signal=ramp\nseconds=0.5\n" + extra;
}

// A PCM RIFF WAV file of 16-bit samples.
inline std::string wav16(int rate, int channels, const std::vector<short>& samples) {
    auto u32 = [](unsigned v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](unsigned v) {
        unsigned short s = static_cast<unsigned short>(v);
        return std::string(reinterpret_cast<const char*>(&s), 2);
    };
    const unsigned data = static_cast<unsigned>(samples.size() * 2);
    std::string f = "RIFF" + u32(36 + data) + "WAVEfmt " + u32(16) + u16(1) + u16(channels) +
                    u32(rate) + u32(rate * channels * 2) + u16(channels * 2) + u16(16) + "data" +
                    u32(data);
    f.append(reinterpret_cast<const char*>(samples.data()), data);
    return f;
}

// Items served from memory under "mem://". A reader may be told to fail its read, or to
// make the copy's buffer unreadable once it has filled it, so that writing it out fails.
class memory_file_system final : public host::file_system {
public:
    struct item {
        std::string bytes;
        bool fail_read = false;
        bool poison_buffer = false;
    };
    std::map<std::string, item> items;
    int readers_alive = 0;

    int release() override { return 1; }
    int add_ref() override { return 1; }
    host::service_base* query_service_class(const GUID*) override { return nullptr; }
    int canonicalize_path(const char*, host::utf8_string*) override { return 0; }
    int handles_path(const char* path) override { return std::strncmp(path, "mem://", 6) == 0; }
    host::reader* create_reader(const char*) override { return new memory_reader(this); }

private:
    class memory_reader final : public host::reader {
    public:
        explicit memory_reader(memory_file_system* fs) : fs_(fs) { ++fs_->readers_alive; }
        bool open(const char* path, int mode) override {
            auto it = fs_->items.find(path);
            if (mode != mode_read || it == fs_->items.end()) return false;
            item_ = &it->second;
            return true;
        }
        int read(void* buffer, unsigned count) override {
            if (item_->fail_read || count != item_->bytes.size()) return 0;
            std::memcpy(buffer, item_->bytes.data(), count);
            if (item_->poison_buffer) poison(buffer, count);
            return 1;
        }
        unsigned get_length() override { return static_cast<unsigned>(item_->bytes.size()); }
        void release() override {
            --fs_->readers_alive;
            delete this;
        }

    private:
        // Takes the whole pages inside the buffer away, leaving the heap's own bytes alone.
        static void poison(void* buffer, unsigned count) {
            const uintptr_t page = 4096;
            uintptr_t first = (reinterpret_cast<uintptr_t>(buffer) + page - 1) & ~(page - 1);
            uintptr_t last = (reinterpret_cast<uintptr_t>(buffer) + count) & ~(page - 1);
            DWORD old = 0;
            if (last > first)
                VirtualProtect(reinterpret_cast<void*>(first), last - first, PAGE_NOACCESS, &old);
        }
        memory_file_system* fs_;
        item* item_ = nullptr;
    };
};

// The plug-ins the registry loads: two that play, one without output, the two
// extended-read ones (.pull with setTime, .pullw without), the two with tag functions
// (.wtag wide, .atag ANSI), the Unicode one (.uni) and one whose extension an 8.3 name
// keeps (.tns).
inline const char* const fixture_plugins[] = {
    "in_testwav.dll", "in_noout.dll",   "in_pull.dll",  "in_pullw.dll",    "in_tagsw.dll",
    "in_tagsa.dll",   "in_unicode.dll", "in_short.dll", "in_settings.dll", "in_ipc.dll"};

// The registry over copies of our plug-ins, built once per test program.
class registry_environment : public ::testing::Environment {
public:
    static wa::inputWinamp* registry() { return registry_; }
    static const std::string& plugin_folder() { return folder_; }

    // The log of a plug-in the registry loaded, by file name ("in_testwav.dll").
    static test_plugin_log* log(const char* dll) {
        HMODULE m = GetModuleHandleW(widen(folder_ + "\\" + dll).c_str());
        auto fn = m ? reinterpret_cast<test_plugin_log_fn>(
                          reinterpret_cast<void*>(GetProcAddress(m, TEST_PLUGIN_LOG_EXPORT)))
                    : nullptr;
        return fn ? fn() : nullptr;
    }
    static void reset_log(const char* dll) {
        HMODULE m = GetModuleHandleW(widen(folder_ + "\\" + dll).c_str());
        auto fn = m ? reinterpret_cast<test_plugin_reset_fn>(
                          reinterpret_cast<void*>(GetProcAddress(m, TEST_PLUGIN_RESET_EXPORT)))
                    : nullptr;
        if (fn) fn();
        auto pull_fn = m ? reinterpret_cast<test_pull_reset_fn>(
                               reinterpret_cast<void*>(GetProcAddress(m, TEST_PULL_RESET_EXPORT)))
                         : nullptr;
        if (pull_fn) pull_fn();
    }
    // The extended-read log of in_pull.dll or in_pullw.dll.
    static pull_call_log* pull_log(const char* dll) {
        HMODULE m = GetModuleHandleW(widen(folder_ + "\\" + dll).c_str());
        auto fn = m ? reinterpret_cast<test_pull_log_fn>(
                          reinterpret_cast<void*>(GetProcAddress(m, TEST_PULL_LOG_EXPORT)))
                    : nullptr;
        return fn ? fn() : nullptr;
    }

    void SetUp() override {
        folder_ = temp_folder() + "input_plugins_" + std::to_string(GetCurrentProcessId());
        CreateDirectoryW(widen(folder_).c_str(), nullptr);
        for (const char* dll : fixture_plugins)
            CopyFileW(widen(std::string("testplugins\\") + dll).c_str(),
                      widen(folder_ + "\\" + dll).c_str(), FALSE);
        wa::set_module_instance(GetModuleHandleW(nullptr));
        mh::host_api host;
        wa::set_host_api(&host);
        wa::plugin_path().set(folder_.c_str());
        // In this process, where the tests can read the plug-ins' own logs, unless the run
        // asks for plug-in hosts (the service tables run both ways).
        const char* mode = std::getenv("WA_TEST_ISOLATION");
        wa::isolation().set(mode && std::strcmp(mode, "on") == 0);
        registry_ = wa::inputWinamp::get_instance();
        wa::set_host_api(nullptr);
    }
    void TearDown() override {
        if (registry_) registry_->shutdown();
        wa::inputWinamp::destroy_instance();
        registry_ = nullptr;
        for (const char* dll : fixture_plugins) DeleteFileW(widen(folder_ + "\\" + dll).c_str());
        RemoveDirectoryW(widen(folder_).c_str());
    }

private:
    static inline wa::inputWinamp* registry_ = nullptr;
    static inline std::string folder_;
};

// A fresh host per test, with the memory file system after the host's own.
class host_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = std::make_unique<mh::host_api>(options());
        host_->add_service(host::file_system_class, &memory_fs_);
        wa::set_host_api(host_.get());
        ASSERT_NE(registry(), nullptr);
        for (const char* dll : fixture_plugins) registry_environment::reset_log(dll);
    }
    void TearDown() override {
        wa::release_media_db();
        wa::set_host_api(nullptr);
        host_.reset();
    }
    virtual mh::host_api::options options() const { return mh::host_api::options(); }

    static wa::inputWinamp* registry() { return registry_environment::registry(); }
    static test_plugin_log* testwav_log() { return registry_environment::log("in_testwav.dll"); }
    static test_plugin_log* unicode_log() { return registry_environment::log("in_unicode.dll"); }

    memory_file_system memory_fs_;  // outlives the host, which holds a reference to it
    std::unique_ptr<mh::host_api> host_;
};

// A host fixture with items of its own in a scratch folder, opened by the decoder object
// with information and decoding and read to their end.
class decoder_fixture : public host_fixture {
protected:
    explicit decoder_fixture(const char* folder) : dir_(folder) {}

    std::string item(const std::string& name, const std::string& body) {
        const std::string path = dir_.file(name);
        EXPECT_TRUE(write_file(path, body));
        return path;
    }
    // Opens a decoder on path with the info and decode flags; null when open failed.
    wa::wa_input* open(const std::string& path) {
        mh::item_info info(path.c_str());
        auto* o = new wa::wa_input(registry());
        if (o->open(nullptr, &info, host::input_service::open_info | 2u)) return o;
        o->release();
        return nullptr;
    }
    // Every value up to the end, or at most `limit` of them.
    static std::vector<double> decode(wa::wa_input* o, size_t limit = SIZE_MAX) {
        std::vector<double> all;
        mh::sample_block chunk;
        while (all.size() < limit) {
            if (o->decode_chunk(&chunk) == 0) break;
            EXPECT_LE(chunk.sample_count(), 8192u);
            all.insert(all.end(), chunk.sample_buffer(),
                       chunk.sample_buffer() + chunk.sample_count() * chunk.channels());
        }
        if (all.size() > limit) all.resize(limit);
        return all;
    }

    scratch_folder dir_;
};

}  // namespace input_test
