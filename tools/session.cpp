#include "tools/session.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "host/host.h"
#include "host/table.h"
#include "server/reference_server.h"
#include "tools/counting_connector.h"
#include "tools/csv_writer.h"
#include "tools/input_error.h"
#include "tools/input_layout.h"
#include "tools/module_loader.h"
#include "tools/progress.h"
#include "tools/row_feeder.h"
#include "tools/schema.h"

namespace zxrun {

namespace {

constexpr int exitInputError = 2;
constexpr int exitInternalError = 1;
constexpr char embeddedAddress[] = "127.0.0.1";

std::string returnCodeText(int32_t returnCode) {
    switch (returnCode) {
        case returnServiceFailed:
            return "1012: the connector or the server failed";
        case returnListingMemory:
            return "1016: the memory for the listing could not be obtained";
        case returnTableFailed:
            return "1020: a table or a column binding failed";
        default:
            return std::to_string(returnCode);
    }
}

class Session {
public:
    explicit Session(const CommandLine& line)
        : line_(line), progress_(stderr, isatty(STDERR_FILENO) != 0), host_(hostSettings(line)),
          codec_(*host_.gcb()->locale) {
        for (const auto& [name, value] : line.options) host_.options().set(name, value);
        host_.log().setSink([this](const zxhost::LogEntry& entry) { progress_.logLine(entry.line); });
    }

    int run() {
        try {
            return line_.request.listFields ? list() : runService();
        } catch (const EmbeddedServerFailure& failure) {
            progress_.note(std::string("error: ") + failure.what());
            return exitStatusFor(returnServiceFailed);
        } catch (const InputError& error) {
            progress_.note(std::string("error: ") + error.what());
            return exitInputError;
        } catch (const std::exception& error) {
            progress_.note(std::string("failed: ") + error.what());
            return exitInternalError;
        }
    }

private:
    static zxhost::HostSettings hostSettings(const CommandLine& line) {
        zxhost::HostSettings settings;
        settings.encoding = line.encoding;
        settings.processEnvironment = true;  // the environment is the host's
        return settings;
    }

    // The module, started with the host's GCB, and the request its defaults complete.
    void prepareRequest() {
        std::string password = readPassword(line_);
        host_.log().addSecret(password);
        module_ = std::make_unique<ModuleLibrary>(line_.modulePath.empty() ? ModuleLibrary::defaultPath()
                                                                           : line_.modulePath);
        procedure_ = module_->start(host_.gcb(), &secondAnchor_);
        LibraryDefaults defaults(*module_, host_);
        fields_ = buildRequest(line_.request, password, defaults);
        if (fields_.embeddedServer) startEmbeddedServer(defaults.wirelineProtocol());
    }

    void startEmbeddedServer(bool wireline) {
        zxserver::ServerOptions options;
        options.listenAddress = embeddedAddress;
        options.httpPort = 0;
        options.wirelinePort = 0;
        options.httpsPort = -1;
        server_ = std::make_unique<zxserver::ReferenceServer>(options);
        std::string reason;
        if (!server_->start(reason)) throw EmbeddedServerFailure("the reference server cannot start: " + reason);
        int port = wireline ? server_->wirelinePort() : server_->httpPort();
        std::string url = std::string("http://") + embeddedAddress;
        fields_.useEmbeddedServer(url, port);
        progress_.note("no server given: the reference services run in process at " + url + ":" +
                       std::to_string(port) + (wireline ? " (wireline)" : ""));
    }

    int32_t callProcedure(zxhost::Table* input, zxhost::Table& output) {
        CountingConnectors connectors(host_, [this] { progress_.blockExecuted(); });
        int32_t returnCode = -1;
        ServiceRequest request = fields_.request(input != nullptr ? input->handle() : nullptr, output.handle(),
                                                 &returnCode);
        procedure_(nullptr, &request);
        return returnCode;
    }

    std::ofstream openOutput(const std::string& path) {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (!file) throw InputError(path + ": cannot be written");
        return file;
    }

    int runService() {
        std::vector<SchemaColumn> schema = line_.schema.empty() ? std::vector<SchemaColumn>{} : readSchema(line_.schema);
        std::error_code ignored;
        if (std::filesystem::equivalent(line_.input, line_.output, ignored)) {
            throw InputError(line_.output + ": the output would overwrite the input");
        }
        InputLayout layout = scanInput(line_.input, schema, codec_);
        prepareRequest();

        zxhost::Table input(tableColumns(layout, codec_));
        input.setReportedRowCount(layout.rowCount);
        RowFeeder feeder(line_.input, layout, codec_);
        std::ofstream file = openOutput(line_.output);
        input.setRowSource([&](uint8_t* row) {
            // Once the output cannot be written, no more rows are sent for nothing.
            bool filled = file && feeder.fill(row);
            if (filled) progress_.rowSent();
            return filled;
        });
        progress_.setTotal(layout.rowCount);

        CsvWriter writer(file, codec_);
        zxhost::Table output;
        output.setRowSink([&](const uint8_t* row) {
            writer.writeRow(output.columns(), row);
            progress_.rowReceived();
        });

        int32_t returnCode = callProcedure(&input, output);
        bool written = writer.finish(output.columns());
        file.close();
        written = written && file;
        progress_.finish(written ? line_.output : "");
        if (feeder.error()) throw InputError(*feeder.error());
        if (!written) throw InputError(line_.output + ": cannot be written");
        return conclude(returnCode);
    }

    int list() {
        prepareRequest();
        std::ofstream file;
        std::unique_ptr<CsvWriter> writer;
        if (!line_.output.empty()) {
            file = openOutput(line_.output);
            writer = std::make_unique<CsvWriter>(file, codec_);
        }
        zxhost::Table output;
        int64_t fields = 0;
        output.setRowSink([&](const uint8_t* row) {
            ++fields;
            if (writer) writer->writeRow(output.columns(), row);
        });
        int32_t returnCode = callProcedure(nullptr, output);
        if (writer) {
            bool written = writer->finish(output.columns());
            file.close();
            if (!written || !file) throw InputError(line_.output + ": cannot be written");
        }
        std::string summary = "listed " + std::to_string(fields) + (fields == 1 ? " field" : " fields");
        if (writer) summary += "; output in " + line_.output;
        progress_.note(summary);
        return conclude(returnCode);
    }

    int conclude(int32_t returnCode) {
        if (host_.pool().blocksInUse() != 0) {
            progress_.note("warning: the module left " + std::to_string(host_.pool().blocksInUse()) +
                           " blocks in the host pool");
        }
        if (returnCode != returnFinished) progress_.note("the procedure ended with return code " + returnCodeText(returnCode));
        return exitStatusFor(returnCode);
    }

    class EmbeddedServerFailure : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    const CommandLine& line_;
    Progress progress_;
    zxhost::Host host_;
    TextCodec codec_;
    int secondAnchor_ = 0;
    std::unique_ptr<ModuleLibrary> module_;
    ProcedureEntry procedure_ = nullptr;
    RequestFields fields_;
    std::unique_ptr<zxserver::ReferenceServer> server_;
};

}  // namespace

int runCommand(const CommandLine& line) { return Session(line).run(); }

}  // namespace zxrun
