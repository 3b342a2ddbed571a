/*
 * Turns one MetricsSnapshot into the full text of a Prometheus scrape. formatMetrics passes a
 * single string through the helpers, and each appends its metric's HELP and TYPE lines before the
 * samples of that name, so a metric's lines stay together. Everything is read from the snapshot
 * passed in and no state is kept between calls.
 */
#include "server/metrics_exposition.h"

#include <charconv>

namespace zxserver {

namespace {

// The shortest text that reads back as the value, without an exponent ("0.0005", "60").
std::string number(double value) {
    // Room for any finite double in fixed notation: the largest has 309 digits before the point,
    // and the tiniest need about 325 characters after "0.".
    char text[400];
    auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return error == std::errc() ? std::string(text, end) : "NaN";
}

// help goes out as it is, so it must hold no line feed or backslash; the callers pass plain
// literals.
void header(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// name{front="F"[,more]} value
void sample(std::string& out, std::string_view name, Front front, std::string_view more, std::string_view value) {
    out += name;
    out += "{front=\"";
    out += frontName(front);
    out += '"';
    // more brings its own leading comma, so an empty one leaves a well-formed {front="http"}.
    out += more;
    out += "} ";
    out += value;
    out += '\n';
}

// Both values are escaped here because sample() copies the labels unchanged.
std::string requestLabels(const MetricsSnapshot::RequestCount& count) {
    return ",service=\"" + escapedLabelValue(count.service) + "\",status=\"" + escapedLabelValue(count.status) + "\"";
}

void requestCounts(std::string& out, const MetricsSnapshot& snapshot) {
    header(out, "zxsrvd_requests_total", "counter",
           "Requests answered, by front, service (unknown: a name the catalog lacks; none: no service named) and "
           "status.");
    for (const auto& count : snapshot.requests) {
        sample(out, "zxsrvd_requests_total", count.front, requestLabels(count), std::to_string(count.requests));
    }
    header(out, "zxsrvd_rows_total", "counter", "Rows of the run requests answered, by front, service and status.");
    for (const auto& count : snapshot.requests) {
        // A count without rows gets no sample, though the HELP and TYPE lines are written even if
        // none follow.
        if (count.rows == 0) continue;
        sample(out, "zxsrvd_rows_total", count.front, requestLabels(count), std::to_string(count.rows));
    }
}

void latencies(std::string& out, const MetricsSnapshot& snapshot) {
    header(out, "zxsrvd_request_duration_seconds", "histogram",
           "Time from a request's arrival to its reply sent, by front.");
    for (Front front : allFronts) {
        const MetricsSnapshot::Latency& latency = snapshot.latency[static_cast<std::size_t>(front)];
        uint64_t cumulative = 0;
        for (std::size_t bucket = 0; bucket < latency.buckets.size(); ++bucket) {
            // The snapshot counts each request in one bucket, while the format wants every bucket
            // to include those below it: 3, 2, 1 is written as 3, 5, 6.
            cumulative += latency.buckets[bucket];
            // The bucket past the last bound takes whatever exceeded every bound.
            std::string bound = bucket < latencyBounds.size() ? number(latencyBounds[bucket]) : "+Inf";
            sample(out, "zxsrvd_request_duration_seconds_bucket", front, ",le=\"" + bound + "\"",
                   std::to_string(cumulative));
        }
        sample(out, "zxsrvd_request_duration_seconds_sum", front, "", number(latency.seconds));
        // The running total now covers all buckets, so the count equals the +Inf bucket, as a
        // histogram requires.
        sample(out, "zxsrvd_request_duration_seconds_count", front, "", std::to_string(cumulative));
    }
}

template <typename Count, std::size_t size>
void perFront(std::string& out, const char* name, const char* type, const char* help,
              const std::array<Count, size>& counts) {
    header(out, name, type, help);
    // Fronts at zero are written too, so their series exist before the first event.
    for (Front front : allFronts) sample(out, name, front, "", std::to_string(counts[static_cast<std::size_t>(front)]));
}

}  // namespace

// One pass over the input, so a backslash added here is not escaped again: a"b becomes a\"b, and a
// lone backslash becomes two.
std::string escapedLabelValue(std::string_view value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (char letter : value) {
        if (letter == '\\') {
            escaped += "\\\\";
        } else if (letter == '"') {
            escaped += "\\\"";
        } else if (letter == '\n') {
            escaped += "\\n";
        } else {
            escaped += letter;
        }
    }
    return escaped;
}

std::string formatMetrics(const MetricsSnapshot& snapshot) {
    std::string out;
    requestCounts(out, snapshot);
    latencies(out, snapshot);
    perFront(out, "zxsrvd_requests_in_flight", "gauge", "Requests being answered now, by front.", snapshot.inFlight);
    perFront(out, "zxsrvd_connections_open", "gauge", "Connections being served now, by front.",
             snapshot.connectionsOpen);
    perFront(out, "zxsrvd_authentication_failures_total", "counter",
             "Credentials presented and refused (a wrong password or proof, an unknown user's too), by front.",
             snapshot.authenticationFailures);
    perFront(out, "zxsrvd_login_backoffs_total", "counter",
             "Back-offs started after failed logins (of a user or from a peer), by the front of the failure that "
             "started it.",
             snapshot.loginBackoffs);
    return out;
}

}  // namespace zxserver
