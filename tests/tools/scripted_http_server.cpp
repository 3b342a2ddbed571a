#include "tests/tools/scripted_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace zxtest {

std::string textRows(int count) {
    std::string text = "TEXT\n";
    for (int row = 1; row <= count; ++row) text += "row " + std::to_string(row) + "\n";
    return text;
}

std::vector<std::vector<std::string>> echoedRows(int count) {
    std::vector<std::vector<std::string>> table = {{"ECHOED"}};
    for (int row = 1; row <= count; ++row) table.push_back({"row " + std::to_string(row)});
    return table;
}

namespace {

std::string reasonFor(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

bool sendAll(int connection, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t count = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) return false;
        sent += static_cast<size_t>(count);
    }
    return true;
}

// The rows of a run request's body, echoed as the reply's rows.
ScriptedReply echoRows(const std::string& body, int times) {
    rapidjson::Document request;
    request.Parse(body.c_str(), body.size());
    if (request.HasParseError() || !request.IsObject() || !request.HasMember("rows") || !request["rows"].IsArray()) {
        return {400, R"({"error":{"message":"Bad request","detail":"the test server could not read the body"}})"};
    }
    rapidjson::StringBuffer rows;
    rapidjson::Writer<rapidjson::StringBuffer> writer(rows);
    writer.StartArray();
    for (const rapidjson::Value& row : request["rows"].GetArray()) {
        for (int copy = 0; copy < times; ++copy) row.Accept(writer);
    }
    writer.EndArray();
    return {200, std::string(R"({"outputs":["ECHOED"],"rows":)") + rows.GetString() + "}"};
}

// Whether a run request's body has a row of the one cell text, as sent:
// with or without the blanks that pad it to its column's length.
bool holdsCell(const std::string& body, const std::string& text) {
    std::string opening = "[\"" + text;
    for (size_t at = body.find(opening); at != std::string::npos; at = body.find(opening, at + 1)) {
        size_t end = at + opening.size();
        while (end < body.size() && body[end] == ' ') ++end;
        if (body.compare(end, 2, "\"]") == 0) return true;
    }
    return false;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

ScriptedHttpServer::ScriptedHttpServer(std::string service) : service_(std::move(service)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the scripted server cannot listen");
    }
    port_ = ntohs(address.sin_port);
    describeReply_ = {200, R"({"name":")" + service_ +
                               R"(","inputs":[{"name":"TEXT","type":0,"length":40}],)"
                               R"("outputs":[{"name":"ECHOED","type":0,"length":40}]})"};
    acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        released_ = true;
        for (int connection : connections_) ::shutdown(connection, SHUT_RDWR);
    }
    changed_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    for (std::thread& worker : workers_) worker.join();
    ::close(listener_);
    for (int connection : connections_) ::close(connection);
}

void ScriptedHttpServer::answerDescribeWith(ScriptedReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    describeReply_ = std::move(reply);
}

void ScriptedHttpServer::answerBlockWith(int block, ScriptedReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    blockReplies_.emplace_back(block, std::move(reply));
}

void ScriptedHttpServer::holdBlock(int block) {
    std::lock_guard<std::mutex> lock(mutex_);
    heldBlock_ = block;
    released_ = false;
}

bool ScriptedHttpServer::waitForBlock(int block, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, wait, [&] { return runRequests_ >= block; });
}

void ScriptedHttpServer::release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

int ScriptedHttpServer::runRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return runRequests_;
}

int ScriptedHttpServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void ScriptedHttpServer::acceptLoop() {
    while (true) {
        int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            ::close(connection);
            return;
        }
        connections_.push_back(connection);
        workers_.emplace_back([this, connection] { serve(connection); });
    }
}

// Requests one after another on the connection (keep-alive), each with a
// Content-Length body or none.
void ScriptedHttpServer::serve(int connection) {
    std::string pending;
    char chunk[16384];
    while (true) {
        size_t headerEnd;
        while ((headerEnd = pending.find("\r\n\r\n")) == std::string::npos) {
            ssize_t count = ::recv(connection, chunk, sizeof chunk, 0);
            if (count <= 0) return;
            pending.append(chunk, static_cast<size_t>(count));
        }
        std::string head = pending.substr(0, headerEnd);
        size_t bodyLength = 0;
        size_t at = lower(head).find("\r\ncontent-length:");
        if (at != std::string::npos) bodyLength = std::stoul(head.substr(at + 17));
        while (pending.size() < headerEnd + 4 + bodyLength) {
            ssize_t count = ::recv(connection, chunk, sizeof chunk, 0);
            if (count <= 0) return;
            pending.append(chunk, static_cast<size_t>(count));
        }
        std::string body = pending.substr(headerEnd + 4, bodyLength);
        pending.erase(0, headerEnd + 4 + bodyLength);
        size_t methodEnd = head.find(' ');
        size_t pathEnd = head.find(' ', methodEnd + 1);
        ScriptedReply reply = answer(head.substr(0, methodEnd), head.substr(methodEnd + 1, pathEnd - methodEnd - 1), body);
        std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonFor(reply.status) +
                               "\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
        if (!sendAll(connection, response)) return;
    }
}

void ScriptedHttpServer::echoEachRow(int times) {
    std::lock_guard<std::mutex> lock(mutex_);
    echoes_ = times;
}

void ScriptedHttpServer::refuseOnceTheBlockHolding(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    refusedOnce_.push_back(std::move(text));
}

ScriptedReply ScriptedHttpServer::answer(const std::string& method, const std::string& path, const std::string& body) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++requests_;
    if (method == "GET" && path == "/v1/version") return {200, R"({"major":9,"minor":1})"};
    if (method == "GET" && path == "/v1/services/" + service_) return describeReply_;
    if (method == "POST" && path == "/v1/services/" + service_ + "/run") {
        int block = ++runRequests_;
        changed_.notify_all();
        if (block == heldBlock_) changed_.wait(lock, [&] { return released_; });
        for (const auto& [number, reply] : blockReplies_) {
            if (number == block) return reply;
        }
        for (auto refused = refusedOnce_.begin(); refused != refusedOnce_.end(); ++refused) {
            if (!holdsCell(body, *refused)) continue;
            refusedOnce_.erase(refused);
            return {400, R"({"error":{"message":"Bad request","detail":"a block refused"}})"};
        }
        int times = echoes_;
        lock.unlock();
        return echoRows(body, times);
    }
    return {404, R"({"error":{"message":"Unknown service","detail":"no such endpoint"}})"};
}

}  // namespace zxtest
