/*
 * Fetches the host's option string through a routine in the GCB's vectors and picks one key's
 * value out of it. The text is copied into a local buffer and searched anew at each call, so
 * nothing is kept between calls. A missing context, vector or routine, a failed call and an absent
 * key all give the same empty result, which a caller takes as "not set".
 */
#include "connectors/host_options.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "platform/host.h"

namespace zxconnectors {

namespace {

constexpr std::string_view optionStringName = "ZXOPTIONS";
constexpr int32_t optionCapacity = 255;  // what the module reads of the option string, too

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    for (char& character : lower) character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    return lower;
}

bool isSeparator(char character) { return character == ' ' || character == '(' || character == ')'; }

// An alternate context takes precedence outright: when it has no task the handle is null, and the
// GCB's own task is not tried.
void* taskHandleOf(const GCB& gcb) {
    HostTask* task = gcb.alternateContext != nullptr ? gcb.alternateContext->task : gcb.task;
    return task != nullptr ? task->taskHandle : nullptr;
}

}  // namespace

std::optional<std::string> optionValueIn(std::string_view optionString, std::string_view key) {
    std::string text = lowerCase(optionString);
    std::string wanted = lowerCase(key);
    // An empty key would be found at every position.
    if (wanted.empty()) return std::nullopt;
    // Each place where the key's text occurs is tried until one stands as a whole key followed by
    // "=". In "(zxsrvprotocol=wireline connections=4)", "connections" is found at 24, its "=" at
    // 35, and the value is the "4" at 36, ended by the ")".
    for (std::size_t at = text.find(wanted); at != std::string::npos; at = text.find(wanted, at + 1)) {
        if (at > 0 && !isSeparator(text[at - 1])) continue;  // the end of a longer key
        std::size_t position = at + wanted.size();
        while (position < text.size() && text[position] == ' ') ++position;
        // Here the key's text is only the start of a longer key, or a word without a value; the
        // search goes on.
        if (position >= text.size() || text[position] != '=') continue;
        ++position;
        while (position < text.size() && text[position] == ' ') ++position;
        std::size_t end = position;
        while (end < text.size() && text[end] != ' ' && text[end] != ')') ++end;
        // Taken from the text as given, so the value keeps its case; the positions hold there
        // because lowering changes no byte count.
        return std::string(optionString.substr(position, end - position));
    }
    return std::nullopt;
}

std::optional<std::string> hostOptionValue(void* context, std::string_view key) {
    auto* gcb = static_cast<GCB*>(context);
    if (gcb == nullptr || gcb->vectors[serviceVector] == nullptr) return std::nullopt;
    auto fetch = reinterpret_cast<XyrcgefFunction>(gcb->vectors[serviceVector][xyrcgefSlot]);
    if (fetch == nullptr) return std::nullopt;
    char buffer[optionCapacity + 1] = {};
    char* address = buffer;
    // Passed in as the room in the buffer; after the call it is the option string's length, which
    // may exceed that room.
    int32_t length = optionCapacity;
    // Every host call clears its vector's byte first; other threads may call the host too.
    std::atomic_ref<uint8_t>(gcb->GCB_TSSVEC[serviceVector]).store(0, std::memory_order_relaxed);
    int32_t status = fetch(optionStringName.data(), static_cast<int32_t>(optionStringName.size()), 0, 0, 0, &address,
                           &length, 0, taskHandleOf(*gcb));
    if (status != 0 || length <= 0) return std::nullopt;
    // A longer option string is read as far as the buffer holds it.
    return optionValueIn(std::string_view(buffer, static_cast<std::size_t>(std::min(length, optionCapacity))), key);
}

}  // namespace zxconnectors
