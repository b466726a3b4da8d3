// Fuzz target for JsonDocument: parse, reads, writes and the JSON text.
// Input: an optional key line ("key\n") followed by a JSON text. The key drives every path
// operation; the text is parsed and also used as the value of every write. Checks that the
// document's own JSON text always parses back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/json_document.h"

namespace {

void checkRoundTrip(const tarvo::JsonDocument& doc) {
    std::string text = doc.toText();
    tarvo::JsonDocument again;
    if (!again.parse(text)) {
        if (text != "null") std::abort();
        return;
    }
    if (again.toText() != text) std::abort();
}

void readAll(const tarvo::JsonDocument& doc, std::string_view key) {
    (void)doc.getNumber(key);
    (void)doc.getInt(key);
    (void)doc.getInt64(key);
    (void)doc.getBool(key);
    (void)doc.getText(key);
    (void)doc.getJson(key);
    (void)doc.count(key);
    (void)doc.keys(key);
    (void)doc.typeOf(key);
    (void)doc.has(key);
    (void)doc.getElementText(0, key, true);
    (void)doc.getObject(key).toText();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view key;
    std::string_view text = input;
    if (std::size_t nl = input.find('\n'); nl != std::string_view::npos && nl < 64) {
        key = input.substr(0, nl);
        text = input.substr(nl + 1);
    }

    tarvo::JsonDocument doc;
    doc.parse(input);  // the whole input as well, key line included
    checkRoundTrip(doc);
    doc.parse(text);
    checkRoundTrip(doc);
    readAll(doc, key);
    readAll(doc, "data[0].province");
    readAll(doc, "");

    doc.setText(key, text);
    doc.setJson(key, text);
    doc.setMember(key, text, true);
    doc.push(text, key, true);
    doc.push(text, key);
    doc.setDouble(key, static_cast<double>(size) / 7);
    doc.setElement(1, text, true);
    doc.removeElement(-1);
    readAll(doc, key);
    checkRoundTrip(doc);

    doc.setValue(text, true);
    doc.push(text, "", true);
    checkRoundTrip(doc);
    return 0;
}
