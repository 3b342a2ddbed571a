// A data-service server of the test's own on loopback, speaking the HTTP
// form of the protocol only as far as zxrun's runs need: the version, one
// service's description, and run requests, each answered as the test says.
// It can hold a run request's reply until the test releases it, so that a
// test acts (sends a signal, changes the input) while zxrun is known to wait
// for a given block.
#ifndef ZXTEST_TOOLS_SCRIPTED_HTTP_SERVER_H
#define ZXTEST_TOOLS_SCRIPTED_HTTP_SERVER_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zxtest {

// An input of the scripted service: the column TEXT with "row 1" to "row count".
std::string textRows(int count);
// What zxrun writes of the scripted service's echo of the first count of them.
std::vector<std::vector<std::string>> echoedRows(int count);

struct ScriptedReply {
    int status = 200;
    std::string body;  // JSON
};

class ScriptedHttpServer {
public:
    // The service: one text input TEXT, one text output TEXT. By default a
    // run request is answered with its rows echoed.
    explicit ScriptedHttpServer(std::string service);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    int port() const noexcept { return port_; }

    // The describe request is answered with this instead of the description.
    void answerDescribeWith(ScriptedReply reply);
    // Run request number block (from 1) is answered with this instead.
    void answerBlockWith(int block, ScriptedReply reply);
    // Every run request not answered otherwise is answered with each of its
    // rows echoed times times, one after another (a service that answers
    // more than one row per input row).
    void echoEachRow(int times);
    // The first run request holding the input row text (one cell, e.g. "row
    // 3001") is refused with 400, whatever its number; later ones are not.
    void refuseOnceTheBlockHolding(std::string text);
    // The reply to run request number block waits until release().
    void holdBlock(int block);
    // Whether run request number block has arrived (and is held) within the wait.
    bool waitForBlock(int block, std::chrono::milliseconds wait);
    void release();

    int runRequests() const;
    int requests() const;

private:
    void acceptLoop();
    void serve(int connection);
    ScriptedReply answer(const std::string& method, const std::string& path, const std::string& body);

    std::string service_;
    int listener_ = -1;
    int port_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    ScriptedReply describeReply_;
    std::vector<std::pair<int, ScriptedReply>> blockReplies_;
    int heldBlock_ = 0;
    int echoes_ = 1;
    std::vector<std::string> refusedOnce_;  // the cells whose blocks are refused once
    bool released_ = false;
    bool stopping_ = false;
    int runRequests_ = 0;
    int requests_ = 0;
    std::vector<int> connections_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace zxtest

#endif
