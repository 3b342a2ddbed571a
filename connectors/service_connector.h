// The connector: one object behind the module's record of operations
// (platform/connector.h). The record is the object's first member; every
// slot holds a trampoline that finds the object from the record, clears
// the error of its connection, and calls the operation, turning anything
// thrown into a status. What the object keeps:
//
// - the service description that infoGetColumnCounts fetched (or that the
//   first execution fetches, when the run connection names another service);
// - the block being built: runDefineInput after an execution (or first of
//   all) starts a new block; runNewRow and runSetValue fill its rows;
// - the results of the last execution: output column c is the service's
//   output field c; a value the server left out is the empty text "";
//   a column or row out of range is null;
// - the last error of each connection, the server's message and detail or
//   the transport's own words, with their control characters escaped
//   (protocol/escaped_text.h), as they may carry texts of the server's;
// - the checks of each block's results (result_checks.h): no value holds a
//   NUL, and a service that answers one row per input row did;
// - the credentials, wiped when replaced and on release;
// - the time-out in seconds, for connecting and for each request (0 or
//   less: 10 s). Until one is set, it is the host's default time-out
//   ZXSRVTIMEOUT where that holds a number of seconds above 0, else 10 s:
//   an open has that for reaching the server, and leaves an answer to its check that is slow to come to the
//   version request that follows under the time-out set by then
//   (Transport::openBeforeTimeOut);
// - its transports, one per connection, and the number of connections a
//   block's parts go on at once (connection_setting.h, read when a
//   connection opens; a value that does not read makes every operation fail
//   with status 25, naming the setting, until an open reads a good one);
// - the values of numeric, boolean and datetime input fields without their
//   blanks (lean_values.h);
// - the resends of the last execution by cause, over all its parts
//   (runGetRetries, retry_tally.h);
// - the host's texts: names and values come from the module and go back to
//   it in the host's encoding, and travel in UTF-8 (host_texts.h). A result
//   value the host's encoding cannot hold is handed out as null.
//
// Texts handed out (names, values, error texts) stay valid at least until
// the next operation on the connector, and go with release.
#ifndef ZXCONNECTORS_SERVICE_CONNECTOR_H
#define ZXCONNECTORS_SERVICE_CONNECTOR_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connectors/block_delivery.h"
#include "connectors/client_limits.h"
#include "connectors/credentials.h"
#include "connectors/host_texts.h"
#include "connectors/parallel_delivery.h"
#include "connectors/retry_tally.h"
#include "connectors/transport.h"
#include "connectors/transport_pool.h"
#include "platform/connector.h"

namespace zxconnectors {

inline constexpr Milliseconds defaultTimeout{10000};

enum class ConnectorKind { plain, tls, wireline };

// The last error of one connection.
struct ErrorTexts {
    std::string message;
    std::string detail;
    bool present = false;
};

// The transport of each connector; extraCaFile names further trusted
// certificates, and limits bound what a reply may hold.
TransportMaker transportMakerFor(ConnectorKind kind, std::string extraCaFile, ClientLimits limits = {});

// A new connector of the kind, as the extension's factory hands it out;
// null when it cannot be made. ZXSRV_CA_FILE, ZXSRV_COMPRESSION and the
// limits (client_limits.h) are read here; a limit that does not read makes a
// connector that refuses every operation, saying which variable is wrong.
Connector* createConnector(ConnectorKind kind, void* context) noexcept;
// The same with a transport of the caller's (tests).
Connector* createConnector(const TransportMaker& makeTransport, void* context, DeliveryPolicy policy = {}) noexcept;

class ServiceConnector {
public:
    ServiceConnector(const TransportMaker& makeTransport, void* context, DeliveryPolicy policy);
    ServiceConnector(const ServiceConnector&) = delete;
    ServiceConnector& operator=(const ServiceConnector&) = delete;

    Connector* record() noexcept { return &record_; }
    static ServiceConnector& of(Connector* record) noexcept { return *reinterpret_cast<ServiceConnector*>(record); }

private:
    enum class BlockPhase { none, defining, filling, executed };
    template <auto Method, auto Errors>
    friend struct Trampoline;

    // Information connection.
    int32_t openInfo(const char* serverUrl, int64_t port);
    int32_t setTimeout(int64_t seconds);
    int32_t setCredentials(const char* user, const char* password);
    int32_t prepareInfo();
    int32_t closeInfo();
    int32_t infoError(const char** message, const char** detail);
    int32_t serverVersion(void* zero1, void* zero2, int32_t* major, int32_t* minor, void* zero3);
    int32_t columnCounts(const char* serviceName, int32_t* inputCount, int32_t* outputCount);
    int32_t inputColumn(int64_t index, const char** name, int32_t* type, int32_t* length);
    int32_t outputColumn(int64_t index, const char** name, int32_t* type, int32_t* length);
    // Run connection.
    int32_t openRun(const char* serverUrl, int64_t port, const char* serviceName, int64_t inputCount);
    int32_t prepareRun();
    int32_t defineInput(int64_t index, const char* name, int32_t type, int64_t length);
    int32_t newRow();
    int32_t setValue(int64_t index, const char* text);
    int32_t execute();
    int32_t executeWithMacros(const MacroEntry* macros, int64_t count);
    int32_t runError(const char** message, const char** detail);
    int32_t rowCount();
    const char* value(int64_t column, int64_t row);
    int32_t closeRun();
    int32_t retries(int32_t* counts, int64_t count);
    int32_t integratedAuth();
    void release();

    int32_t column(const std::vector<zxprotocol::Field>& fields, int64_t index, const char** name, int32_t* type,
                   int32_t* length);
    int32_t run(std::vector<zxprotocol::Macro> macros);
    Outcome describeService(const std::string& service);
    Outcome openWithResends(const char* serverUrl, int64_t port);
    void convertResults();
    int32_t unconvertible(const std::string& what);
    // Reads the number of connections; false (the refusal kept) when it does not read.
    bool readConnectionSetting();
    // The failure of an operation on a connection that is not open: the
    // setting's refusal when there is one.
    int32_t notOpen(ErrorTexts& errors, const char* which);
    std::string nextBlockId();
    TransportPool::TimeOut openTimeOut() const {
        return timeoutSet_ ? TransportPool::TimeOut::set : TransportPool::TimeOut::notYetSet;
    }
    static int32_t fail(ErrorTexts& errors, const Outcome& outcome);
    static int32_t outOfOrder(ErrorTexts& errors, std::string message, std::string detail = {});
    static void handOut(const ErrorTexts& errors, const char** message, const char** detail);
    void clearError(ErrorTexts ServiceConnector::*errors) noexcept { (this->*errors).present = false; }

    Connector record_;  // first: the record's address is the object's
    HostTexts texts_;   // through the context loadExtension was given: the host's GCB, or null
    Credentials credentials_;
    // Behind pointers, as they are not of standard layout; the delivery
    // (its threads) goes before the transports it uses.
    std::unique_ptr<TransportPool> transports_;
    std::unique_ptr<ParallelDelivery> delivery_;
    void* context_;
    int connections_ = 1;
    Outcome settingRefusal_;  // ok while the setting reads
    Milliseconds timeout_ = defaultTimeout;
    bool timeoutSet_ = false;  // by infoSetTimeout or runSetTimeout
    bool infoOpen_ = false;
    bool runOpen_ = false;
    zxprotocol::ServiceDescription description_;      // as the server gave it
    zxprotocol::ServiceDescription hostDescription_;  // the same with the names in the host's encoding
    std::string describedService_;  // the name description_ was asked for (host encoding); "" for none
    std::string runService_;
    zxprotocol::RunRequest block_;  // the block being built (its room is kept from block to block)
    BlockPhase phase_ = BlockPhase::none;
    zxprotocol::ValueTable results_;       // in the host's encoding
    std::vector<bool> unconvertible_;      // per result value: not in the host's encoding (empty: none)
    zxprotocol::ValueTable converted_;     // room for the results' conversion, kept from block to block
    std::string convertedText_;            // one value converted, either way
    std::string blockPrefix_;
    uint64_t blocksSent_ = 0;
    RetryTally lastRetries_;  // of the last execution
    ErrorTexts infoError_;
    ErrorTexts runError_;
};

}  // namespace zxconnectors

#endif
