// A minimal JSON reader for test data files (objects, arrays, strings, numbers,
// true, false, null). Strings keep \uXXXX escapes below 0x80 only.
#pragma once

#include <string>
#include <vector>

struct JsonValue {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject };
    Kind kind = kNull;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;   // array elements, or object values
    std::vector<std::string> keys;  // object keys, parallel to items
};

// False with *error set when the text is not one well-formed JSON value.
bool json_parse(const std::string& text, JsonValue* out, std::string* error);
// The member of an object with that key, or null.
const JsonValue* json_member(const JsonValue& object, const std::string& key);
// Reads a whole file; false when it cannot be opened.
bool read_text_file(const std::string& path, std::string* out);
