#include "tools/session.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/table.h"
#include "platform/messages.h"
#include "protocol/escaped_text.h"
#include "server/reference_server.h"
#include "tools/background_output.h"
#include "tools/column_map.h"
#include "tools/counting_connector.h"
#include "tools/covered_rows.h"
#include "tools/csv_writer.h"
#include "tools/input_error.h"
#include "tools/input_layout.h"
#include "tools/input_reader.h"
#include "tools/kept_columns.h"
#include "tools/kept_output.h"
#include "tools/module_loader.h"
#include "tools/name_suggestions.h"
#include "tools/output_choice.h"
#include "tools/output_file.h"
#include "tools/parallel_run.h"
#include "tools/parallel_settings.h"
#include "tools/progress.h"
#include "tools/record_chunks.h"
#include "tools/resume_fingerprint.h"
#include "tools/resume_keeper.h"
#include "tools/row_converter.h"
#include "tools/row_feeder.h"
#include "tools/schema.h"
#include "tools/secret_text.h"
#include "tools/stop_signals.h"
#include "tools/user_log_line.h"
#include "tools/value_change_tally.h"
#include "tools/warm_up.h"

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

// What became of a run, in the order its causes are told: the first of
// them that holds gives the exit status.
struct RunEnd {
    int stopSignal = 0;                      // SIGINT or SIGTERM asked the run to stop
    std::optional<std::string> inputFault;   // the input could not be read, or changed during the run
    std::optional<std::string> outputFault;  // the output could not be written
    std::optional<std::string> ownFault;     // zxrun itself failed (a run with jobs)
    int32_t returnCode = returnFinished;

    bool failed() const {
        return stopSignal != 0 || inputFault || outputFault || ownFault || returnCode != returnFinished;
    }
    int exitStatus() const {
        if (stopSignal != 0) return 128 + stopSignal;
        if (inputFault || outputFault) return exitInputError;
        if (ownFault) return exitInternalError;
        return exitStatusFor(returnCode);
    }

    // A run with jobs ends as its first failure says, and only as it says.
    static RunEnd of(const std::optional<RunFailure>& failure) {
        RunEnd end;
        if (!failure) return end;
        switch (failure->kind) {
            case RunFailure::Kind::returnCode: end.returnCode = failure->returnCode; break;
            case RunFailure::Kind::input: end.inputFault = failure->text; break;
            case RunFailure::Kind::output: end.outputFault = failure->text; break;
            case RunFailure::Kind::signal: end.stopSignal = failure->signal; break;
            case RunFailure::Kind::internal: end.ownFault = failure->text; break;
        }
        return end;
    }
};

// "the results are complete up to input row 4100, line 4101 of in.csv": the
// input rows whose results are all in the partial file (line 1, the header's,
// when there are none).
std::string completeText(const CompletePrefix& prefix, const std::string& input) {
    return "the results are complete up to input row " + std::to_string(prefix.inputRows) + ", line " +
           std::to_string(prefix.lastLine > 0 ? prefix.lastLine : 1) + " of " + input;
}

// The input line of the last row this thread handed to the procedure: a
// message about the row being sent (its value not transferred, its values
// not moved) is about that row, and the log sink, called on the same
// thread, names its line.
thread_local int64_t lineBeingSent = 0;
// Set once the thread's block is executed, until its next row: a value then
// not transferred is a result's, not the row's.
thread_local bool resultsBeingRead = false;

// A worker's row filler that also counts what the sending will change of
// each row's values.
class CountingRowFiller final : public ChunkRowFiller {
public:
    CountingRowFiller(std::unique_ptr<ChunkRowFiller> filler, ValueChangeTally& tally)
        : filler_(std::move(filler)), changes_(tally) {}

    std::optional<std::string> fill(const InputChunk& chunk, int64_t row, uint8_t* hostRow) noexcept override {
        std::optional<std::string> fault = filler_->fill(chunk, row, hostRow);
        if (!fault) {
            lineBeingSent = chunk.lineOf(row);
            resultsBeingRead = false;
            changes_.check(hostRow, lineBeingSent);
        }
        return fault;
    }

private:
    std::unique_ptr<ChunkRowFiller> filler_;
    ValueChangeTally::Counter changes_;
};

class Session {
public:
    explicit Session(const CommandLine& line)
        : progress_(stderr, isatty(STDERR_FILENO) != 0), line_(line), host_(hostSettings(line)),
          codec_(*host_.gcb()->locale) {
        for (const auto& [name, value] : line.options) host_.options().set(name, value);
        host_.log().setSink([this](const zxhost::LogEntry& entry) {
            noteLogEntry(entry);
            progress_.logLine(userLogLine(entry));
            noteLineOfRow(entry);
        });
    }

    int run() {
        int status = exitInternalError;
        try {
            status = line_.request.listFields ? list() : runService();
        } catch (const EmbeddedServerFailure& failure) {
            progress_.note(std::string("error: ") + failure.what());
            status = exitStatusFor(returnServiceFailed);
        } catch (const InputError& error) {
            progress_.note(std::string("error: ") + error.what());
            status = exitInputError;
        } catch (const std::exception& error) {
            progress_.note(std::string("failed: ") + error.what());
            status = exitInternalError;
        }
        wipePassword();
        return status;
    }

private:
    static zxhost::HostSettings hostSettings(const CommandLine& line) {
        zxhost::HostSettings settings;
        settings.encoding = line.encoding;
        settings.processEnvironment = true;  // the environment is the host's
        return settings;
    }

    // The module, started with the host's GCB, and the request its defaults
    // complete. The password is read into the request's fields, the one copy
    // zxrun keeps (the log's list of secrets aside), with the process made
    // non-dumpable first. The module is the warm-up's when it loaded it
    // (tools/warm_up.h).
    void prepareRequest(WarmUp* warmUp = nullptr) {
        if (line_.passwordVariable || line_.passwordFile) noDumps_.emplace();
        SecretText password = readPassword(line_);
        if (!password.empty()) host_.log().addSecret(std::string(password.view()));
        const std::string modulePath = modulePathToLoad();
        if (warmUp != nullptr) module_ = warmUp->takeModule(modulePath);
        if (!module_) module_ = std::make_unique<ModuleLibrary>(modulePath);
        procedure_ = module_->start(host_.gcb(), &secondAnchor_);
        makeConnectors();
        LibraryDefaults defaults(*module_, host_);
        fields_ = buildRequest(line_.request, std::move(password), defaults);
        if (fields_.embeddedServer) startEmbeddedServer(defaults.wirelineProtocol());
    }

    std::string modulePathToLoad() const {
        return line_.modulePath.empty() ? ModuleLibrary::defaultPath() : line_.modulePath;
    }

    // Registered once for every call, before any call starts (calls at once
    // load their connectors through the same registry), and before a
    // warm-up opens a connector library in it.
    void makeConnectors() {
        if (connectors_) return;
        connectors_.emplace(host_, [this] {
            resultsBeingRead = true;
            progress_.blockExecuted();
        });
        connectors_->watchFailures(
            [this](const std::string& reason) { noteConnectorReason(host_.log().masked(reason)); });
        connectors_->watchRetries([this](const BlockRetries& retries) { progress_.blockRetried(retries); });
    }

    // Once the procedure has returned nothing needs the password: every copy
    // zxrun holds is wiped.
    void wipePassword() {
        fields_.password.wipe();
        host_.log().wipeSecrets();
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
        int32_t returnCode = -1;
        ServiceRequest request = fields_.request(input != nullptr ? input->handle() : nullptr, output.handle(),
                                                 &returnCode);
        procedure_(nullptr, &request);
        return returnCode;
    }

    int runService() {
        // The module and the connector library load while the sample is read.
        makeConnectors();
        WarmUp warmUp(modulePathToLoad(), line_.request, host_, &secondAnchor_,
                      [this](const std::string& library) { connectors_->preload(library); });
        std::vector<SchemaColumn> schema = line_.schema.empty() ? std::vector<SchemaColumn>{} : readSchema(line_.schema);
        std::error_code ignored;
        if (!isStandardOutput(line_.output) && std::filesystem::equivalent(line_.input, line_.output, ignored)) {
            throw InputError(line_.output + ": the output would overwrite the input");
        }
        if (line_.resume) {
            if (std::optional<std::string> why = ResumeKeeper::unresumable(line_)) throw InputError(*why);
        }
        InputReader reader(line_.input, schema, codec_, ReaderSettings{line_.sampleRows}, line_.dialect);
        const InputLayout& layout = reader.layout();
        std::vector<KeptColumn> kept = keptInputColumns(layout);
        if (!isStandardOutput(line_.output) && !line_.checkOnly) {
            CommandLine given = line_;
            given.options = line_.givenOptions;
            keeper_.emplace(line_, settingFingerprints(given), schema, layout, codec_);
            if (line_.resume) keeper_->resumeFrom(reader);
        }
        prepareRequest(&warmUp);
        if (!kept.empty()) {
            if (std::optional<int> failed = refuseKeptNameClash(kept)) return *failed;
        }
        if (line_.checkOnly) return checkInput(reader);
        if (line_.strict) {
            if (std::optional<int> refused = refuseChangedValues(schema)) return *refused;
        }
        std::unique_ptr<KeptOutput> keptOutput;
        if (!kept.empty()) {
            keptOutput = std::make_unique<KeptOutput>(outputChoice(line_.output).format, kept, fields_.blockSize);
        }
        if (line_.jobs.value_or(1) > 1 && fields_.blockSize > 0) return runInParallel(reader, keptOutput.get());

        zxhost::Table input(inputColumns(layout));
        input.setReportedRowCount(rowsToSend(layout));
        RowFeeder feeder(reader, codec_);
        tally_ = std::make_unique<ValueChangeTally>(connectors_->serviceFields(), input.columns(), inputNames_);
        ValueChangeTally::Counter changes(*tally_);
        OutputFile file(line_.output, outputOptions(line_.output));
        signals_.arm(file.temporaryPath(), noteStopAsked());  // before the kept rows' copy, which may be long
        if (keeper_) keeper_->startFromKept(file);
        CoveredRows covered(fields_.blockSize);
        coveredFor_ = [&covered](int64_t rows) { return covered.coveredBy(rows); };
        CsvWriter writer(file, codec_, outputChoice(line_.output).format);
        if (keptOutput) {
            writer.keepCells(&keptOutput->cells());
            feeder.onRecord(
                [&keptOutput](const RecordBatch& batch, size_t record) { keptOutput->rowSent(batch, record); });
            connectors_->checkBlocks(keptOutput->oneCallCheck());
        }
        BackgroundOutput rendered(writer, file);  // the file is its own until finish()
        input.setRowSource([&](uint8_t* row) {
            // Once the output cannot be written, or a signal asks to stop, no
            // more rows are sent: the procedure sees the end of the input.
            covered.beforeRow(resultsBeingRead);
            bool filled = !rendered.failed() && signals_.stopSignal() == 0 && feeder.fill(row);
            if (filled) {
                covered.rowSent(feeder.lastLine());
                lineBeingSent = feeder.lastLine();
                resultsBeingRead = false;
                changes.check(row, lineBeingSent);
                progress_.rowSent();
            }
            return filled;
        });
        progress_.setTotal(rowsToSend(layout));

        zxhost::Table output;
        output.setRowSink([&](const uint8_t* row) {
            if (keptOutput) {
                rendered.add(output, row, keptOutput->nextAnswered());
                keptOutput->answered();
            } else {
                rendered.add(output, row);
            }
            covered.rowReceived();
            progress_.rowReceived();
        });

        RunEnd end;
        end.returnCode = callProcedure(&input, output);
        if (end.returnCode == returnFinished) covered.finished();
        feeder.stop();  // the reader and writer threads are joined before the session goes on
        rendered.finish();
        changes.finish();
        wipePassword();
        writer.finish(output.columns());
        end.stopSignal = signals_.stopSignal();
        end.inputFault = feeder.error();
        if (!end.failed() && !file.commit()) end.outputFault = file.failure();
        if (!end.outputFault) end.outputFault = file.failure();
        if (!end.failed()) {
            if (keeper_) keeper_->forget(file);
            noteValueChanges();
            progress_.finish(file.target());
            return conclude(end.returnCode);
        }
        return concludeFailed(end, &file, [&](const std::string& outcome) { progress_.finishFailed(outcome); });
    }

    // Several calls at once, each over a chunk of the input (tools/parallel_run.h).
    int runInParallel(InputReader& reader, const KeptOutput* kept) {
        const InputLayout& layout = reader.layout();
        OutputFile file(line_.output, outputOptions(line_.output));
        signals_.arm(file.temporaryPath(), noteStopAsked());  // before the kept rows' copy, which may be long
        if (keeper_) keeper_->startFromKept(file);
        progress_.setTotal(rowsToSend(layout));

        ParallelRunSetup setup;
        setup.jobs = *line_.jobs;
        if (line_.settledConnections) {
            setup.jobs =
                callsAtOnceFor(setup.jobs, *line_.settledConnections, fields_.blockSize, reader.expectedRecords());
        }
        setup.chunkRows = chunkRowsFor(fields_.blockSize, setup.jobs, reader.expectedRecords());
        setup.window = setup.jobs + chunksAhead;
        setup.inputColumns = inputColumns(layout);
        tally_ = std::make_unique<ValueChangeTally>(connectors_->serviceFields(),
                                                    zxhost::Table(setup.inputColumns).columns(), inputNames_);
        setup.readChunk = [&reader](int64_t rows) { return readRecordChunk(reader, rows); };
        setup.extendChunk = [&reader](InputChunk& chunk, int64_t rows) { extendRecordChunk(reader, chunk, rows); };
        setup.finishInput = [&reader] { reader.finish(); };
        setup.makeFiller = [this, &layout, kept]() -> std::unique_ptr<ChunkRowFiller> {
            auto filler =
                std::make_unique<CountingRowFiller>(std::make_unique<RecordRowFiller>(layout, codec_), *tally_);
            if (kept != nullptr) return kept->chunkFiller(std::move(filler));
            return filler;
        };
        if (kept != nullptr) {
            setup.kept = &kept->cells();
            setup.keptFragment = [kept](const InputChunk& chunk, int64_t row, std::string& out) {
                kept->appendChunkFragment(chunk, row, out);
            };
            connectors_->checkBlocks(kept->chunkCallCheck());
        }
        setup.callProcedure = [this](zxhost::Table& input, zxhost::Table& output) {
            return callProcedure(&input, output);
        };
        setup.stopSignal = [this] { return signals_.stopSignal(); };
        setup.codec = &codec_;
        setup.format = outputChoice(line_.output).format;
        setup.progress = &progress_;
        ParallelRun run(std::move(setup), file);
        coveredFor_ = [&run](int64_t) {
            CompletePrefix prefix = run.prefix();
            return CoveredPoint{prefix.inputRows, prefix.outputRows, prefix.lastLine};
        };
        run.run();
        wipePassword();

        RunEnd end = RunEnd::of(run.failure());
        if (!end.failed()) end.stopSignal = signals_.stopSignal();
        if (!end.failed() && !file.commit()) end.outputFault = file.failure();
        if (!end.failed()) {
            if (keeper_) keeper_->forget(file);
            noteValueChanges();
            progress_.finish(file.target());
            return conclude(end.returnCode);
        }
        return concludeFailed(end, &file, [&](const std::string& outcome) {
            CompletePrefix prefix = run.prefix();
            if (keeper_) prefix.inputRows += keeper_->skippedRows();
            progress_.finishFailed(outcome + "; " + completeText(prefix, line_.input));
        });
    }

    // The service's fields, read by a listing call that shows and writes
    // nothing (the connectors keep what they described): the return code.
    int32_t describeService() {
        if (serviceDescribed_) return returnFinished;
        RequestFields& fields = fields_;
        bool listFields = std::exchange(fields.listFields, true);
        bool quiet = std::exchange(fields.suppressListLog, true);
        zxhost::Table listing;
        listing.setRowSink([](const uint8_t*) {});
        int32_t returnCode = callProcedure(nullptr, listing);
        fields.listFields = listFields;
        fields.suppressListLog = quiet;
        serviceDescribed_ = returnCode == returnFinished;
        return returnCode;
    }

    // --keep, --keep-all: the input columns copied into the output, found in
    // the input before anything is asked of the server.
    std::vector<KeptColumn> keptInputColumns(const InputLayout& layout) const {
        if (!line_.keep.any()) {
            if (!line_.keep.prefix.empty()) throw InputError("--keep-prefix needs --keep or --keep-all");
            return {};
        }
        std::vector<std::string> names;
        for (const ColumnSpec& column : layout.columns) names.push_back(column.name);
        return keptColumns(line_.keep, names, layout.source);
    }

    // Kept names must not be the service's outputs': the service's fields
    // are read first (nothing is sent). The exit status when they could not
    // be read; nothing when the run may go on.
    std::optional<int> refuseKeptNameClash(const std::vector<KeptColumn>& kept) {
        RunEnd end;
        end.returnCode = describeService();
        if (end.failed()) {
            wipePassword();
            return concludeFailed(end, nullptr, [&](const std::string&) { noteNothingSent(); });
        }
        std::vector<std::string> outputs =
            connectors_->serviceFields().outputNames().value_or(std::vector<std::string>{});
        if (std::optional<std::string> clash = keptNameClash(kept, outputs, line_.request.service)) {
            throw InputError(*clash + "; nothing was sent");
        }
        return std::nullopt;
    }

    // Reads reader to its end, every row compared with the service's fields
    // as the procedure would send it; the rows read. InputError for a fault
    // of the input, as a run would find it.
    int64_t compareWholeInput(InputReader& reader, ValueChangeTally& tally) {
        const InputLayout& layout = reader.layout();
        RowConverter converter(layout, codec_);
        std::vector<uint8_t> row(static_cast<size_t>(converter.rowLength()));
        ValueChangeTally::Counter changes(tally);
        RecordBatch batch;
        int64_t rows = 0;
        while (reader.next(batch, 1024)) {
            for (size_t record = 0; record < batch.records(); ++record) {
                converter.fill(batch, record, row.data());
                changes.check(row.data(), batch.line(record));
                ++rows;
            }
        }
        reader.finish();
        return rows;
    }

    void noteNothingSent() { progress_.note("the service's fields could not be read; nothing was sent"); }

    // --check: what the sending would change, and nothing sent.
    int checkInput(InputReader& reader) {
        RunEnd end;
        end.returnCode = describeService();
        wipePassword();
        if (end.failed()) return concludeFailed(end, nullptr, [&](const std::string&) { noteNothingSent(); });
        tally_ = std::make_unique<ValueChangeTally>(connectors_->serviceFields(),
                                                    zxhost::Table(inputColumns(reader.layout())).columns(), inputNames_);
        int64_t rows = compareWholeInput(reader, *tally_);
        noteValueChanges();
        size_t changed = tally_->changes().size();
        progress_.note("checked " + std::to_string(rows) + (rows == 1 ? " row" : " rows") + " against the fields of " +
                       line_.request.service + ": " +
                       (changed == 0 ? std::string("the sending would change no value")
                                     : std::to_string(changed) + (changed == 1 ? " field" : " fields") +
                                           " would change") +
                       "; nothing was sent");
        return conclude(end.returnCode);
    }

    // --strict: the whole input is read a first time and compared with the
    // service's fields before anything is sent; an input the sending would
    // change is refused. The run then reads it again, so it must be a file.
    // The exit status when the fields could not be read; nothing when the run
    // may go on.
    std::optional<int> refuseChangedValues(const std::vector<SchemaColumn>& schema) {
        if (line_.input == "-" || !std::filesystem::is_regular_file(line_.input)) {
            throw InputError("--strict reads the input twice, first to check it: " + line_.input +
                             " is not a regular file (save it to a file first; --check reads it once)");
        }
        RunEnd end;
        end.returnCode = describeService();
        if (end.failed()) {
            wipePassword();
            return concludeFailed(end, nullptr, [&](const std::string&) { noteNothingSent(); });
        }
        InputReader checked(line_.input, schema, codec_, ReaderSettings{line_.sampleRows}, line_.dialect);
        ValueChangeTally tally(connectors_->serviceFields(), zxhost::Table(inputColumns(checked.layout())).columns(),
                               inputNames_);
        compareWholeInput(checked, tally);
        std::vector<ValueChange> changes = tally.changes();
        if (changes.empty()) return std::nullopt;
        for (const ValueChange& change : changes) progress_.note("error: " + describeChange(change));
        throw InputError("--strict: the sending would change the values of " + std::to_string(changes.size()) +
                         (changes.size() == 1 ? " field" : " fields") + "; nothing was sent");
    }

    // The listing goes to the output file, or to standard output.
    int list() {
        prepareRequest();
        std::string target = line_.output.empty() ? "-" : line_.output;
        std::optional<OutputFile> file;
        std::unique_ptr<CsvWriter> writer;
        file.emplace(target, outputOptions(target));
        writer = std::make_unique<CsvWriter>(*file, codec_, outputChoice(target).format);
        signals_.arm(file ? file->temporaryPath() : std::string(), noteStopAsked());
        zxhost::Table output;
        int64_t fields = 0;
        output.setRowSink([&](const uint8_t* row) {
            ++fields;
            if (writer) writer->writeRow(output.columns(), row);
        });
        RunEnd end;
        end.returnCode = callProcedure(nullptr, output);
        wipePassword();
        if (writer) writer->finish(output.columns());
        end.stopSignal = signals_.stopSignal();
        if (file && !end.failed() && !file->commit()) end.outputFault = file->failure();
        if (file && !end.outputFault) end.outputFault = file->failure();
        std::string summary = "listed " + std::to_string(fields) + (fields == 1 ? " field" : " fields");
        if (!end.failed()) {
            // The listing on standard output is named no more than the log lines beside it.
            if (!isStandardOutput(target)) summary += "; output in " + file->target();
            progress_.note(summary);
            return conclude(end.returnCode);
        }
        return concludeFailed(end, file ? &*file : nullptr, [&](const std::string& outcome) {
            progress_.note(outcome.empty() ? summary : summary + "; " + outcome);
        });
    }

    OutputChoice outputChoice(const std::string& target) const {
        return chooseOutput(target, line_.outputFormat, line_.gzipOutput);
    }

    OutputFile::Options outputOptions(const std::string& target) const {
        OutputFile::Options options;
        options.gzip = outputChoice(target).gzip;
        return options;
    }

    // What the sending changed of the values: never in silence.
    void noteValueChanges() {
        if (!tally_) return;
        for (const ValueChange& change : tally_->changes()) progress_.note("warning: " + describeChange(change));
    }

    // Told on the watcher's thread when a first signal asks the run to stop.
    StopSignals::StopAsked noteStopAsked() {
        return [this](int signal) {
            progress_.note(signalName(signal) + ": stopping after the block under way; a second signal stops at once");
        };
    }

    // The host table's columns for the input, the mapped ones (--map) named
    // as their fields; the names offered are kept for a bind error's hint.
    std::vector<zxhost::TableColumn> inputColumns(const InputLayout& layout) {
        std::vector<std::string> names;
        for (const ColumnSpec& column : layout.columns) names.push_back(column.name);
        std::vector<std::string> offered = offeredNames(names, line_.columnMap, layout.source);
        std::vector<zxhost::TableColumn> columns = tableColumns(layout, codec_);
        for (size_t index = 0; index < columns.size(); ++index) {
            if (offered[index] == names[index]) continue;
            if (codec_.toHost(offered[index], columns[index].name) != EncodeResult::converted) {
                throw InputError("--map: the field name " + offered[index] + " is not one the host encoding can hold");
            }
        }
        inputNames_ = std::move(names);
        return columns;
    }

    // The procedure names a row it could not send by its place in the block
    // or the table: the user is told the input line.
    void noteLineOfRow(const zxhost::LogEntry& entry) {
        bool aboutTheRowSent = entry.numbered && entry.set == ::messageSet &&
                               (entry.number == ::messageValueNotTransferred || entry.number == ::messageRowNotMoved);
        if (!aboutTheRowSent || lineBeingSent <= 0 || resultsBeingRead) return;
        std::string input = line_.input == "-" ? std::string("standard input") : line_.input;
        progress_.note("that row is line " + std::to_string(lineBeingSent) + " of " + input);
    }

    // What a hint at the end needs from the log (written on any job's
    // thread): the service fields the procedure found no column for, and
    // whether the server refused the login.
    void noteLogEntry(const zxhost::LogEntry& entry) {
        if (!entry.numbered || entry.set != ::messageSet) return;
        if (entry.number == ::messageCredentialsRefused) credentialsRefused_.store(true, std::memory_order_relaxed);
        if (entry.number == ::messageConnectFailed || entry.number == ::messageServerUnreachable ||
            entry.number == ::messageVersionUnreadable) {
            std::lock_guard lock(hintMutex_);
            reasonWanted_ = true;
        }
        if (entry.number != ::messageColumnNotBound || entry.inserts.empty()) return;
        std::lock_guard lock(hintMutex_);
        if (std::find(unboundFields_.begin(), unboundFields_.end(), entry.inserts.front()) == unboundFields_.end()) {
            unboundFields_.push_back(entry.inserts.front());
        }
    }

    // The first reason a connector gave for a failed open or version read.
    void noteConnectorReason(const std::string& reason) {
        std::lock_guard lock(hintMutex_);
        if (!connectorReason_ && !reason.empty()) connectorReason_ = reason;
    }

    // The host's log says only that the server could not be reached, or its
    // version not read: the connector's reason says why.
    void noteConnectorHint() {
        std::lock_guard lock(hintMutex_);
        if (reasonWanted_ && connectorReason_) progress_.note("the connector's reason: " + *connectorReason_);
    }

    // After a bind error: the input's columns, and how to bind a field to
    // one of another name.
    void noteBindHint() {
        std::lock_guard lock(hintMutex_);
        if (unboundFields_.empty() || inputNames_.empty()) return;
        std::string example;
        for (const std::string& field : unboundFields_) {
            std::vector<std::string> close = closeNames(field, inputNames_, 1);
            if (!close.empty()) {
                example = field + "=" + close.front();
                break;
            }
        }
        if (example.empty()) example = unboundFields_.front() + "=" + inputNames_.front();
        progress_.note("the input's columns are " + nameList(inputNames_) + "; to bind a service field to a column " +
                       "of another name, add --map FIELD=COLUMN (for instance --map " + example +
                       "), or --allow-absent to send the field without a value");
    }

    // The server asks for a login that was not given: the module cannot tell
    // a missing user name from a wrong one.
    void noteLoginHint() {
        if (!credentialsRefused_.load(std::memory_order_relaxed) || !line_.request.user.empty()) return;
        progress_.note("the server needs a user name, and none was given: add --user NAME with --password-env VAR or "
                       "--password-file FILE");
    }

    void notePoolLeft() {
        if (host_.pool().blocksInUse() != 0) {
            progress_.note("warning: the module left " + std::to_string(host_.pool().blocksInUse()) +
                           " blocks in the host pool");
        }
    }

    int conclude(int32_t returnCode) {
        notePoolLeft();
        if (returnCode != returnFinished) progress_.note("the procedure ended with return code " + returnCodeText(returnCode));
        return exitStatusFor(returnCode);
    }

    // Every cause of the failure, then the summary (which never names the
    // target as written), then, last, where the rows written before the
    // failure are.
    template <class Summary>
    int concludeFailed(const RunEnd& end, OutputFile* file, Summary summary) {
        notePoolLeft();
        noteValueChanges();
        if (end.returnCode != returnFinished) {
            progress_.note("the procedure ended with return code " + returnCodeText(end.returnCode));
            noteConnectorHint();
            noteBindHint();
            noteLoginHint();
        }
        if (end.inputFault) progress_.note("error: " + *end.inputFault);
        if (end.outputFault) progress_.note("error: " + *end.outputFault);
        if (end.ownFault) progress_.note("failed: " + *end.ownFault);
        if (end.stopSignal != 0) progress_.note("stopped by " + signalName(end.stopSignal));
        if (file == nullptr) {
            summary(std::string());
            return end.exitStatus();
        }
        std::optional<std::string> partial = file->keepPartial();
        summary(targetOutcome(*file));
        keepResumeRecord(*file, partial);  // told before the partial file, which is named last
        if (partial) {
            int64_t rows = file->rowsInFile();
            progress_.note("the " + std::to_string(rows) + (rows == 1 ? " whole row" : " whole rows") +
                           " written before the failure " + (rows == 1 ? "is" : "are") + " in " + *partial);
        }
        return end.exitStatus();
    }

    // After a failed run to a file: the record a --resume goes on from.
    void keepResumeRecord(const OutputFile& file, const std::optional<std::string>& partial) {
        if (!keeper_ || !coveredFor_) return;
        CoveredPoint covered = coveredFor_(file.rowsInFile() - keeper_->skippedOutputRows());
        for (const std::string& note : keeper_->keep(file, partial, covered)) progress_.note(note);
    }

    // The rows the host is told the input holds: with --resume, those after the ones read over.
    std::optional<int64_t> rowsToSend(const InputLayout& layout) const {
        if (!layout.rowCount) return std::nullopt;
        return *layout.rowCount - (keeper_ ? keeper_->skippedRows() : 0);
    }

    static std::string targetOutcome(const OutputFile& file) {
        if (!file.replacesTarget()) {
            int64_t rows = file.rowsInFile();
            return std::to_string(rows) + (rows == 1 ? " whole row was" : " whole rows were") + " written to " +
                   file.target() + " before the failure";
        }
        return file.target() + (file.targetExisted() ? " is left as it was" : " was not written");
    }

    class EmbeddedServerFailure : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // First, so that they go last: the process stays non-dumpable until the
    // password's copies are gone, the signals are blocked before any thread
    // is started, and the progress outlives the signal watcher that notes a
    // stop on it.
    std::optional<DumpingDisabled> noDumps_;
    Progress progress_;
    StopSignals signals_;
    const CommandLine& line_;
    zxhost::Host host_;
    TextCodec codec_;
    int secondAnchor_ = 0;
    std::unique_ptr<ModuleLibrary> module_;
    ProcedureEntry procedure_ = nullptr;
    RequestFields fields_;
    std::unique_ptr<zxserver::ReferenceServer> server_;
    std::vector<std::string> inputNames_;  // the input's own column names, once the layout is settled
    std::unique_ptr<ValueChangeTally> tally_;  // what the sending changed of the values, once a run has begun
    bool serviceDescribed_ = false;  // a listing call read the service's fields
    std::optional<ResumeKeeper> keeper_;  // a run to a file: its record for --resume (tools/resume_keeper.h)
    std::function<CoveredPoint(int64_t)> coveredFor_;  // the input covered by the first rows (of this run's own) in the file
    std::atomic<bool> credentialsRefused_{false};  // the server refused the login
    std::mutex hintMutex_;                 // for the three below
    std::vector<std::string> unboundFields_;  // the fields the procedure found no column for
    std::optional<std::string> connectorReason_;  // why a connector's open or version read failed
    bool reasonWanted_ = false;                   // the log gave no reason for such a failure
    std::optional<CountingConnectors> connectors_;  // last, so that it goes first: no call is left to load one
};

// The jobs, and the connections of every call's connector: "connections=N"
// first in the option string, and ZXSRV_CONNECTIONS in zxrun's environment,
// set here, before any thread starts. A setting the user made in either
// place stands unless --connections is given.
void settleParallelism(CommandLine& line) {
    bool jobsGiven = line.jobs.has_value();
    line.jobs = chooseJobs(line.jobs, line.request.blockSize, std::thread::hardware_concurrency());
    int connections = chooseConnections(line.connections, *line.jobs);
    bool given = line.connections.has_value();
    auto named = std::find_if(line.options.rbegin(), line.options.rend(), [](const auto& option) {
        std::string name = option.first;
        for (char& character : name) character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
        return name == "ZXOPTIONS";
    });
    bool optionStands = !given && named != line.options.rend() && setsConnections(named->second);
    if (named == line.options.rend()) {
        line.options.emplace_back("ZXOPTIONS", withConnections(std::nullopt, connections));
    } else if (given || !setsConnections(named->second)) {
        named->second = withConnections(named->second, connections);
    }
    bool environmentStands = !given && std::getenv("ZXSRV_CONNECTIONS") != nullptr;
    if (!environmentStands) ::setenv("ZXSRV_CONNECTIONS", std::to_string(connections).c_str(), 1);
    // A small input may get more calls than the jobs chosen here, when the connections each keeps are known.
    if (!jobsGiven && !environmentStands && !optionStands) line.settledConnections = connections;
}

}  // namespace

int runCommand(const CommandLine& given) {
    try {
        CommandLine line = given;
        line.givenOptions = given.options;
        if (!line.request.listFields) settleParallelism(line);
        return Session(line).run();
    } catch (const std::exception& error) {  // the session could not be set up (the signals cannot be watched)
        std::fprintf(stderr, "zxrun: failed: %s\n", zxprotocol::escapedText(error.what()).c_str());
        return exitInternalError;
    }
}

}  // namespace zxrun
