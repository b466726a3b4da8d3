#pragma once
// JsonDocument: the program's only JSON reader and writer. It holds one JSON value and reads or
// changes it by path, with the results a JavaScript host gives for the same script:
//   - a key is a member expression written after the document's variable: names joined by "."
//     and array indices in square brackets ("code", "data[3].city", "PenZhi.MuoShi");
//   - reads of a path that names nothing give an empty text, 0, false, or -2 for count();
//   - failure is a result, never an exception.
// Texts cross as UTF-8. Nesting deeper than kMaxDepth is refused (parse fails, writes do
// nothing), so hostile input cannot exhaust the stack.
//
// Three ways of joining a key K to the variable are used, each operation says which:
//   member path: variable "." K          (an empty K or one starting with "[" names nothing)
//   joined path: variable "." K, or variable K when K starts with "["
//   base path:   variable "." K, or the variable itself when K is empty
//
// A document is used on one thread. clone() shares the value (a second handle on the same
// value, as the engine reference it stands for); parse() and init() start a fresh value.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

class JsonDocument {
public:
    // Type codes shared by reset() and typeOf().
    enum Type : std::int32_t {
        kNothing = 0,
        kNumber = 2,
        kObject = 4,  // booleans read as 4 too
        kArray = 5,
        kString = 6,
    };
    // Deepest nesting of arrays and objects a document may hold.
    static constexpr int kMaxDepth = 64;

    // Construction runs init(): the document holds an empty object.
    JsonDocument();
    ~JsonDocument();
    JsonDocument(JsonDocument&&) noexcept;
    JsonDocument& operator=(JsonDocument&&) noexcept;
    JsonDocument(const JsonDocument&) = delete;  // sharing is explicit: clone()
    JsonDocument& operator=(const JsonDocument&) = delete;

    // Operations in their fixed order. Writes return true when the document was changed as asked
    // (the value is set); false means nothing changed.

    // A second handle on the same value: changes through either are seen by both.
    JsonDocument clone() const;
    // Starts a fresh value: an empty object. Always true.
    bool init();
    // True when `text` is a JSON text whose value is not null; the document then holds it.
    // Otherwise false and the document holds null.
    bool parse(std::string_view text);
    // The whole value as compact JSON.
    std::string toText() const;
    // The value becomes an empty object.
    void clear();
    // Member path := the text (isJson false) or the JSON value of `value` (isJson true; an empty
    // value means "{}"; a value that is not JSON changes nothing).
    bool setMember(std::string_view key, std::string_view value, bool isJson = false);
    bool setText(std::string_view key, std::string_view value);
    bool setJson(std::string_view key, std::string_view value);
    bool setDouble(std::string_view key, double value);
    bool setInt(std::string_view key, std::int32_t value);
    // Written as the text "true" or "false" (getBool reads it back).
    bool setBool(std::string_view key, bool value);
    bool setInt64(std::string_view key, std::int64_t value);
    // Number at the member path; a numeric text reads as its number; anything else 0.
    double getNumber(std::string_view key) const;
    // getNumber truncated toward zero (and held to the type's range).
    std::int32_t getInt(std::string_view key) const;
    bool getBool(std::string_view key) const;
    std::int64_t getInt64(std::string_view key) const;
    // Joined path. A string's characters without quotes (asJson: the JSON text, as getJson).
    std::string getText(std::string_view key, bool asJson = false) const;
    // Joined path: a new independent document holding a copy of that value (null when none).
    JsonDocument getObject(std::string_view key) const;
    // Joined path: the value's compact JSON text; empty when the path names nothing.
    std::string getJson(std::string_view key) const;
    // Base path: elements of an array, members of an object; -2 when the path names nothing.
    std::int32_t count(std::string_view key = {}) const;
    // Base path: makes the member an empty array unless it is one, then appends the value as a
    // text, or with raw as a JSON value (a value that is not JSON changes nothing).
    bool push(std::string_view value, std::string_view key = {}, bool raw = false);
    // Base path + "[index]": as getObject.
    JsonDocument getElementObject(std::int32_t index, std::string_view key = {}) const;
    // Base path + "[index]": as getText.
    std::string getElementText(std::int32_t index, std::string_view key = {},
                               bool asJson = false) const;
    // The document's own element (or member named by the index) := text or raw JSON value.
    bool setElement(std::int32_t index, std::string_view value, bool raw = false);
    // Removes one element of the document's own array (a negative index counts from the end).
    bool removeElement(std::int32_t index);
    // kNothing or kObject: an empty object; kArray: an empty array; other types: nothing.
    bool reset(std::int32_t type);
    // The whole value := text, or with raw a JSON value.
    bool setValue(std::string_view value, bool raw = false);
    // Member path names a value that is not null.
    bool has(std::string_view key) const;
    // Base path: the names a script's for-in loop visits (own members or indices, then the
    // enumerable helper members every value inherits). Each name whole, no empty last part.
    std::vector<std::string> keys(std::string_view key = {}) const;
    // Base path: one of the Type codes.
    std::int32_t typeOf(std::string_view key = {}) const;

private:
    struct State;
    explicit JsonDocument(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// Appends `text` as a JSON string, quotes included, escaped as stringify escapes: control
// characters and the invisible format code points as \u escapes, everything else as it is.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace tarvo
