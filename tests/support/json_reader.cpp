/*
 * A recursive-descent parser that turns text into a tree of JsonValue. json_parse starts a Reader
 * at offset 0; the parse functions share it, move the offset past what they took, and pass false
 * up the chain after the first error. Values are written straight into their place in the tree, so
 * a failed parse can leave a partial one.
 */
#include "tests/support/json_reader.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

struct Reader {
    // A reference, so the text must outlive the Reader.
    const std::string& s;
    size_t i = 0;
    std::string error;
};

void skip_space(Reader* r) {
    while (r->i < r->s.size() &&
           (r->s[r->i] == ' ' || r->s[r->i] == '\t' || r->s[r->i] == '\n' || r->s[r->i] == '\r')) {
        r->i++;
    }
}

bool fail(Reader* r, const char* what) {
    // Keeps the first message, with the offset where parsing stopped.
    if (r->error.empty()) r->error = std::string(what) + " at offset " + std::to_string(r->i);
    return false;
}

bool literal(Reader* r, const char* word) {
    const std::string w = word;
    if (r->s.compare(r->i, w.size(), w) != 0) return fail(r, "unknown literal");
    r->i += w.size();
    return true;
}

bool parse_string(Reader* r, std::string* out) {
    if (r->i >= r->s.size() || r->s[r->i] != '"') return fail(r, "expected a string");
    r->i++;
    out->clear();
    while (r->i < r->s.size()) {
        const char c = r->s[r->i++];
        if (c == '"') return true;
        if (c != '\\') {
            out->push_back(c);
            continue;
        }
        // A backslash as the last character leaves the loop for the unterminated error.
        if (r->i >= r->s.size()) break;
        const char e = r->s[r->i++];
        switch (e) {
        case 'n': out->push_back('\n'); break;
        case 't': out->push_back('\t'); break;
        case 'r': out->push_back('\r'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'u': {
            if (r->i + 4 > r->s.size()) return fail(r, "short \\u escape");
            const long code = std::strtol(r->s.substr(r->i, 4).c_str(), nullptr, 16);
            r->i += 4;
            out->push_back(code < 0x80 ? static_cast<char>(code) : '?');
            break;
        }
        // Covers the quote, backslash and slash, which stand for themselves.
        default: out->push_back(e); break;
        }
    }
    return fail(r, "unterminated string");
}

bool parse_value(Reader* r, JsonValue* v, int depth) {
    // Each nested array or object costs a recursive call, so the limit bounds the stack; the
    // outermost value has depth 0.
    if (depth > 64) return fail(r, "nested too deeply");
    skip_space(r);
    if (r->i >= r->s.size()) return fail(r, "unexpected end");
    const char c = r->s[r->i];
    if (c == '{' || c == '[') {
        const bool object = c == '{';
        const char close = object ? '}' : ']';
        v->kind = object ? JsonValue::kObject : JsonValue::kArray;
        r->i++;
        skip_space(r);
        // The empty case is handled only here, so in [1,] the bracket after the comma is taken as
        // a value and fails.
        if (r->i < r->s.size() && r->s[r->i] == close) {
            r->i++;
            return true;
        }
        for (;;) {
            skip_space(r);
            if (object) {
                std::string key;
                if (!parse_string(r, &key)) return false;
                skip_space(r);
                if (r->i >= r->s.size() || r->s[r->i] != ':') return fail(r, "expected ':'");
                r->i++;
                v->keys.push_back(key);
            }
            // The slot is added right after its key, which keeps items and keys parallel; a
            // repeated key gets a second slot.
            v->items.emplace_back();
            if (!parse_value(r, &v->items.back(), depth + 1)) return false;
            skip_space(r);
            if (r->i < r->s.size() && r->s[r->i] == ',') {
                r->i++;
                continue;
            }
            if (r->i < r->s.size() && r->s[r->i] == close) {
                r->i++;
                return true;
            }
            return fail(r, "expected ',' or a closing bracket");
        }
    }
    if (c == '"') {
        v->kind = JsonValue::kString;
        return parse_string(r, &v->text);
    }
    if (c == 't' || c == 'f') {
        v->kind = JsonValue::kBool;
        v->boolean = c == 't';
        return literal(r, c == 't' ? "true" : "false");
    }
    if (c == 'n') {
        v->kind = JsonValue::kNull;
        return literal(r, "null");
    }
    const char* start = r->s.c_str() + r->i;
    char* end = nullptr;
    // strtod stops at the first character it cannot use: for 12] it takes two, and with no number
    // there end equals start.
    v->number = std::strtod(start, &end);
    if (end == start) return fail(r, "unexpected character");
    v->kind = JsonValue::kNumber;
    r->i += static_cast<size_t>(end - start);
    return true;
}

}  // namespace

bool json_parse(const std::string& text, JsonValue* out, std::string* error) {
    Reader r{text, 0, {}};
    *out = JsonValue{};
    bool ok = parse_value(&r, out, 0);
    if (ok) {
        skip_space(&r);
        // For the text 1 2 the value ends at offset 1, and the 2 fails as trailing characters at
        // offset 2.
        if (r.i != text.size()) ok = fail(&r, "trailing characters");
    }
    if (!ok && error) *error = r.error;
    return ok;
}

const JsonValue* json_member(const JsonValue& object, const std::string& key) {
    if (object.kind != JsonValue::kObject) return nullptr;
    // The first match wins when a key occurs twice.
    for (size_t i = 0; i < object.keys.size(); i++) {
        if (object.keys[i] == key) return &object.items[i];
    }
    return nullptr;
}

bool read_text_file(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return true;
}
