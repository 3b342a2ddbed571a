/*
 * Runs the server's side of TLS with OpenSSL over a connected socket. One context, loaded from the
 * certificate and key, makes a session for each connection, and the handshake has to succeed
 * before data can move. Results of accepting, reading and writing pass through outcome(), which
 * turns them into a TransportStatus: handshake() waits on wantRead and wantWrite itself, while
 * receive() and send() hand them to the caller. OpenSSL's error queue belongs to the thread, not
 * the session, so it is cleared before these calls lest an older error be taken for a new one.
 */
#include "server/tls_transport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>

namespace zxserver {

std::unique_ptr<TlsContext> TlsContext::load(const std::string& certificateFile, const std::string& keyFile,
                                             std::string& reason) {
    SSL_CTX* context = ::SSL_CTX_new(::TLS_server_method());
    // The failures below leave through here. It reports the earliest queued error, empties the
    // queue so that the rest do not surface in a later call, and frees the context, which no
    // TlsContext owns yet.
    auto refuse = [&](const char* what) {
        unsigned long error = ::ERR_get_error();
        char text[256] = "";
        if (error != 0) ::ERR_error_string_n(error, text, sizeof text);
        ::ERR_clear_error();
        reason = std::string(what) + (error != 0 ? std::string(": ") + text : std::string());
        if (context != nullptr) ::SSL_CTX_free(context);
        return nullptr;
    };
    if (context == nullptr) return refuse("cannot make a TLS context");
    ::SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    ::SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    // A reply is written piece by piece as the peer takes it, from a buffer
    // that may move between attempts.
    ::SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (::SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1) {
        return refuse("cannot read the certificate");
    }
    if (::SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        return refuse("cannot read the private key");
    }
    if (::SSL_CTX_check_private_key(context) != 1) return refuse("the key does not belong to the certificate");
    // The constructor is private, so make_unique cannot be used; from here the TlsContext owns the
    // context.
    return std::unique_ptr<TlsContext>(new TlsContext(context));
}

TlsContext::~TlsContext() { ::SSL_CTX_free(context_); }

// SSL_new takes its own reference to the SSL_CTX, so a session goes on working after its
// TlsContext is replaced and destroyed. If it fails, session_ stays null and handshake() returns
// false.
TlsTransport::TlsTransport(const TlsContext& context, int socket)
    : socket_transport_(socket), socket_(socket), session_(::SSL_new(context.native())) {
    if (session_ != nullptr) ::SSL_set_fd(session_, socket);
}

TlsTransport::~TlsTransport() {
    if (session_ != nullptr) ::SSL_free(session_);
    ::ERR_clear_error();
}

// SSL_accept keeps its progress in the session, so it is simply called again once the socket is
// ready. The deadline is a point in time, which bounds all the rounds together.
bool TlsTransport::handshake(TransportClock::time_point deadline) {
    if (session_ == nullptr) return false;
    while (true) {
        ::ERR_clear_error();
        TransportStatus status = outcome(::SSL_accept(session_));
        if (status == TransportStatus::done) {
            // finishSending() sends a close_notify only with this set, as SSL_shutdown is an error
            // during an unfinished handshake.
            established_ = true;
            return true;
        }
        if (status != TransportStatus::wantRead && status != TransportStatus::wantWrite) return false;
        if (!waitForTransport(*this, status, deadline)) return false;
    }
}

// Call this and send() only after a successful handshake, which also establishes that session_ is
// not null.
TransportStatus TlsTransport::receive(char* data, std::size_t size, std::size_t& moved) {
    ::ERR_clear_error();
    int result = ::SSL_read_ex(session_, data, size, &moved);
    return outcome(result);
}

TransportStatus TlsTransport::send(const char* data, std::size_t size, std::size_t& moved) {
    ::ERR_clear_error();
    int result = ::SSL_write_ex(session_, data, size, &moved);
    return outcome(result);
}

// Bytes OpenSSL has already decrypted no longer make the socket readable, so waiting on the socket
// without asking here could stall with data at hand.
bool TlsTransport::holdsReceivedBytes() const { return session_ != nullptr && ::SSL_pending(session_) > 0; }

void TlsTransport::finishSending() {
    // The close_notify goes out if the socket takes it at once; then the
    // socket's own end follows it.
    if (established_) {
        ::ERR_clear_error();
        ::SSL_shutdown(session_);
    }
    socket_transport_.finishSending();
}

void TlsTransport::peer(std::string& address, int& port) const { socket_transport_.peer(address, port); }

void TlsTransport::local(std::string& address, int& port) const { socket_transport_.local(address, port); }

TransportStatus TlsTransport::outcome(int result) {
    if (result > 0) return TransportStatus::done;
    // Saved at once, because the calls that follow may change errno.
    int savedErrno = errno;
    switch (::SSL_get_error(session_, result)) {
        case SSL_ERROR_WANT_READ: return TransportStatus::wantRead;
        case SSL_ERROR_WANT_WRITE: return TransportStatus::wantWrite;
        // The peer closed in order, with a close_notify.
        case SSL_ERROR_ZERO_RETURN: return TransportStatus::ended;
        case SSL_ERROR_SYSCALL:
            // The peer went without a close_notify, or reset the connection.
            return savedErrno == 0 || savedErrno == ECONNRESET ? TransportStatus::ended : TransportStatus::failed;
        default: return TransportStatus::failed;
    }
}

}  // namespace zxserver
