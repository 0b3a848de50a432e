// Test doubles of the session: a stream list that records what the session
// asks of it, and a session whose lines are recorded instead of sent.
#ifndef VIDHUB_TESTS_SESSION_FAKES_H
#define VIDHUB_TESTS_SESSION_FAKES_H

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cli_main_unit.h"
#include "session_streams.h"

namespace session_test {

using vh::Tcli_conn_main;

// The calls the session makes on its streams, as short texts.
class FakeStreams : public vh::TSession_Streams {
public:
    std::vector<std::string>* calls;
    std::set<std::tuple<int32_t, int32_t, int32_t>> open;  // (cam, file, mode)
    bool direct = true;

    explicit FakeStreams(std::vector<std::string>* out) : calls(out) {}
    void add(const std::string& s) { calls->push_back(s); }
    static std::string id(int32_t c, int32_t f) { return std::to_string(c) + "/" + std::to_string(f); }

    bool FindStream(int32_t c, int32_t f, int32_t m) override { return open.count({c, f, m}) != 0; }
    bool IsDirectStream(int32_t c, int32_t f, int32_t m) override { return direct && FindStream(c, f, m); }
    void CloseStream(int32_t c, int32_t f, int32_t m) override { add("close " + id(c, f) + "/" + std::to_string(m)); }
    void CloseAllStreams(bool server_only) override { add(server_only ? "close server" : "close all"); }
    void PauseStream(int32_t c, int32_t f, bool p) override { add((p ? "pause " : "resume ") + id(c, f)); }
    void Seek(int32_t c, int32_t f, int32_t, int32_t pos) override
    {
        add("seek " + id(c, f) + " " + std::to_string(pos));
    }
    void SwitchFile(int32_t c, int32_t o, int32_t n) override { add("switch " + id(c, o) + " " + std::to_string(n)); }
    void SendCameraText(int32_t c, const std::string& w, const std::string& t) override
    {
        add("cam " + std::to_string(c) + " " + w + " " + t);
    }
    void SetRecordFile(int32_t c, int32_t f, const std::string& p) override { add("record " + id(c, f) + " " + p); }
    void SetSpeed(int32_t c, int32_t f, int32_t s) override { add("speed " + id(c, f) + " " + std::to_string(s)); }
    void OpenStream(const std::string& a, const std::string& t, int32_t m, int32_t f, int32_t c,
                    const std::string& k) override
    {
        add("open " + a + " " + t + " " + std::to_string(m) + " " + id(c, f) + " " + k);
    }
    void OpenP2PStream(int32_t c, const std::string& ip, const std::string& u, const std::string& p) override
    {
        add("p2p " + std::to_string(c) + " " + ip + " " + u + " " + p);
    }
    void Talk(int32_t c, bool on) override { add("talk " + std::to_string(c) + (on ? " on" : " off")); }
    void Download(int32_t c, int32_t f, const std::string& p) override { add("download " + id(c, f) + " " + p); }
    void DownloadNamed(int32_t c, const std::string& n, const std::string& d) override
    {
        add("download " + std::to_string(c) + " " + n + " " + d);
    }
    // True while any stream is open, as the real list picks the first one
    // when the camera has none.
    bool UploadFile(int32_t c, const std::string& w, const std::string& p) override
    {
        add("upload " + std::to_string(c) + " " + w + " " + p);
        return !open.empty();
    }
};

// A session whose lines are recorded instead of sent.
class RecordingSession : public Tcli_conn_main {
public:
    explicit RecordingSession(const std::string& folder) : Tcli_conn_main(nullptr, false, nullptr, folder) {}
    void Send(const std::string& text, bool scramble) override
    {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(text);
        EXPECT_TRUE(scramble);
    }
    using Tcli_conn_main::DoDisconnected;
    using Tcli_conn_main::DoReady;
    std::mutex lock;
    std::vector<std::string> lines;
    // Runs a server message as the worker would.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
    void Receive(const std::string& word, const std::string& params)
    {
        std::lock_guard<vh::TMessage_Lock> m(MessageLock());
        DoMessage(word, params);
    }
};

}  // namespace session_test

#endif
