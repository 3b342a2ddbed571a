// Raw bytes as one HTTP connection to the server's HTTP front: through the
// guarded stream, httplib's parsing, the routes and the handlers, exactly as
// an accepted connection is served, but from memory. The first byte picks a
// front without users or one with a user (ann, password "apple pie").
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "protocol/scram.h"
#include "server/access_log.h"
#include "server/connection_transport.h"
#include "server/front_context.h"
#include "server/http_front.h"
#include "server/request_handler.h"
#include "server/service_catalog.h"
#include "server/users.h"

namespace {

// The peer's bytes, then its end; what the server writes is kept.
class MemoryTransport final : public zxserver::ConnectionTransport {
public:
    explicit MemoryTransport(std::string_view input) : input_(input) {}

    zxserver::TransportStatus receive(char* data, std::size_t size, std::size_t& moved) override {
        if (input_.empty()) return zxserver::TransportStatus::ended;
        moved = std::min(size, input_.size());
        std::memcpy(data, input_.data(), moved);
        input_.remove_prefix(moved);
        return zxserver::TransportStatus::done;
    }
    zxserver::TransportStatus send(const char* data, std::size_t size, std::size_t& moved) override {
        output_.append(data, size);
        moved = size;
        return zxserver::TransportStatus::done;
    }
    void finishSending() override {}
    int descriptor() const override { return -1; }
    void peer(std::string& address, int& port) const override {
        address = "127.0.0.1";
        port = 40000;
    }
    void local(std::string& address, int& port) const override {
        address = "127.0.0.1";
        port = 21036;
    }
    const std::string& output() const noexcept { return output_; }

private:
    std::string_view input_;
    std::string output_;
};

zxserver::ServerOptions fuzzOptions() {
    zxserver::ServerOptions options;
    options.limits.bodyBytes = 64u << 10;
    options.limits.headerBytes = 8u << 10;
    options.limits.rowsPerBlock = 1000;
    return options;
}

// One front and everything it refers to, made once.
struct Front {
    explicit Front(bool withUser)
        : handler(zxserver::builtInCatalog(), options.limits, options.version),
          log(nullptr),
          context{options, handler, users, log},
          front(context, false) {
        if (withUser) {
            std::string reason;
            users.parse(zxserver::formatUserLine("ann", zxprotocol::makeVerifier("apple pie", 64)), reason);
        }
    }
    zxserver::ServerOptions options = fuzzOptions();
    zxserver::RequestHandler handler;
    zxserver::UserDirectory users;
    zxserver::AccessLog log;
    zxserver::FrontContext context;
    zxserver::HttpFront front;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Front open(false);
    static Front guarded(true);
    if (size == 0) return 0;
    Front& chosen = (data[0] & 1) != 0 ? guarded : open;
    MemoryTransport transport(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    chosen.front.serveConnection(transport);
    const std::string& output = transport.output();
    // Whatever is written is an HTTP reply; no input makes a handler fail.
    if (!output.empty() && output.rfind("HTTP/1.1 ", 0) != 0) __builtin_trap();
    if (output.find("HTTP/1.1 500 ") != std::string::npos) __builtin_trap();
    return 0;
}
