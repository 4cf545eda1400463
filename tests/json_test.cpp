#include "base/json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace json = tallowmere::json;

namespace {

std::string escaped(std::string_view value) {
  std::string out;
  json::append_string(out, value);
  return out;
}

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

}  // namespace

TEST(JsonWriter, EscapesStrings) {
  struct Case {
    const char* what;
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty", "", R"("")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"short control forms", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other control bytes", std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"HTML characters", "<a>&", R"("\u003ca\u003e\u0026")"},
      {"slash and DEL as they are", "/\x7f", "\"/\x7f\""},
      {"Chinese kept", "设备 名", "\"设备 名\""},
      {"emoji kept", "😀", "\"😀\""},
      {"line and paragraph separators", "a\u2028b\u2029", R"("a\u2028b\u2029")"},
      {"invalid byte", "a\xff" "b", R"("a\ufffdb")"},
      {"truncated sequence, one escape per byte", "\xe4\xb8", R"("\ufffd\ufffd")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"overlong", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"valid replacement character kept", "\ufffd", "\"\ufffd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(escaped(c.input), c.expected) << c.what;
}

TEST(JsonWriter, CompactRecord) {
  json::Writer w;
  w.begin_object();
  w.key("id");
  w.integer(7);
  w.key("device_id");
  w.integer(3);
  w.key("action");
  w.string("recheck");
  w.key("args");
  w.null();
  w.key("created_at");
  w.integer(100);
  w.key("expires_at");
  w.integer(400);
  w.end_object();
  EXPECT_EQ(w.text(), R"({"id":7,"device_id":3,"action":"recheck","args":null,"created_at":100,"expires_at":400})");
}

TEST(JsonWriter, CompactNesting) {
  json::Writer w;
  w.begin_object();
  w.key("ports");
  w.begin_array();
  w.begin_object();
  w.key("port");
  w.integer(31400);
  w.key("open");
  w.boolean(true);
  w.end_object();
  w.begin_object();
  w.end_object();
  w.end_array();
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.key("min");
  w.integer(INT64_MIN);
  w.key("max");
  w.integer(INT64_MAX);
  w.key("snapshot");
  w.encoded(json::Encoded{R"({"a":false})"});
  w.key("<k>");
  w.boolean(false);
  w.end_object();
  EXPECT_EQ(w.take(), R"({"ports":[{"port":31400,"open":true},{}],"empty":[],"min":-9223372036854775808,)"
                      R"("max":9223372036854775807,"snapshot":{"a":false},"\u003ck\u003e":false})");
}

TEST(JsonWriter, IndentedFlatObjectIsTheConfigFileLayout) {
  json::Writer w(json::Style::indented);
  w.begin_object();
  w.key("server");
  w.string("https://x.example");
  w.key("device_uid");
  w.string("tm-0123456789abcdef0123456789abcdef");
  w.key("device_id");
  w.integer(0);
  w.end_object();
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"server\": \"https://x.example\",\n"
            "  \"device_uid\": \"tm-0123456789abcdef0123456789abcdef\",\n"
            "  \"device_id\": 0\n"
            "}");
}

TEST(JsonWriter, IndentedNesting) {
  json::Writer w(json::Style::indented);
  w.begin_object();
  w.key("a");
  w.begin_object();
  w.key("b");
  w.integer(1);
  w.end_object();
  w.key("c");
  w.begin_array();
  w.end_array();
  w.key("d");
  w.begin_object();
  w.end_object();
  w.key("e");
  w.begin_array();
  w.integer(1);
  w.string("x");
  w.end_array();
  w.end_object();
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"a\": {\n"
            "    \"b\": 1\n"
            "  },\n"
            "  \"c\": [],\n"
            "  \"d\": {},\n"
            "  \"e\": [\n"
            "    1,\n"
            "    \"x\"\n"
            "  ]\n"
            "}");
  json::Writer empty(json::Style::indented);
  empty.begin_object();
  empty.end_object();
  EXPECT_EQ(empty.text(), "{}");
}

TEST(JsonWriter, RawIsCompactedAndHtmlEscaped) {
  struct Case {
    const char* what;
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"spaces around the colon", R"({ "a" : 1 })", R"({"a":1})"},
      {"array", "[1, 2]", "[1,2]"},
      {"all white space kinds", " \t\r\n[ 1 ,\n\t2 ,{ } ,[ ] ]\r\n ", "[1,2,{},[]]"},
      {"null", "null", "null"},
      {"numbers keep their characters", "[-0, 1.50e+3, 1E2]", "[-0,1.50e+3,1E2]"},
      {"less-than in a string", R"("a<b")", R"("a\u003cb")"},
      {"greater-than and ampersand", R"({"k":"x>y&z"})", R"({"k":"x\u003ey\u0026z"})"},
      {"HTML characters in a key", R"({"<":1})", R"({"\u003c":1})"},
      {"escape kept as six characters", R"("\u00e9")", R"("\u00e9")"},
      {"escapes kept as written", R"("\/\n\"\\\ud83d\ude00")", R"("\/\n\"\\\ud83d\ude00")"},
      {"escaped quote does not end the string", R"(["\" <", 1])", R"(["\" \u003c",1])"},
      {"white space inside strings kept", R"({"a b" : "  c  d  "})", R"({"a b":"  c  d  "})"},
      {"line separator", "\"a\u2028b\"", R"("a\u2028b")"},
      {"paragraph separator", "[\"\u2029\"]", R"(["\u2029"])"},
      {"other UTF-8 kept", "\"é名😀\"", "\"é名😀\""},
      {"invalid UTF-8 kept as received", "\"\xff\"", "\"\xff\""},
      {"DEL and slash kept", "\"/\x7f\"", "\"/\x7f\""},
  };
  for (const auto& c : cases) {
    json::Writer w;
    const auto ok = w.raw(c.input);
    ASSERT_TRUE(ok.has_value()) << c.what << ": " << ok.error().message();
    EXPECT_EQ(w.text(), c.expected) << c.what;
  }
}

TEST(JsonWriter, RawRefusesAnythingButOneValue) {
  for (const std::string bad : {"", " ", "{", "[1,]", "1 2", R"({"a" 1})", "nul", "'a'", "\"a\tb\"", "{}}"}) {
    json::Writer w;
    w.begin_object();
    w.key("args");
    const std::string before = w.text();
    const auto result = w.raw(bad);
    EXPECT_FALSE(result.has_value()) << "'" << bad << "'";
    EXPECT_EQ(w.text(), before) << "nothing written for '" << bad << "'";
  }
}

TEST(JsonWriter, RawWithinAGivenDepth) {
  const struct {
    const char* what;
    std::string text;
    std::size_t max_depth;
    bool ok;
  } cases[] = {
      {"a scalar has no depth", "1", 0, true},
      {"an empty array is one level", "[]", 0, false},
      {"two levels at the limit", R"({"a":[1]})", 2, true},
      {"three levels over it", R"({"a":[[1]]})", 2, false},
      {"siblings do not add up", R"([[1],[2],{"b":{}}])", 3, true},
      {"brackets inside strings do not count", R"(["[[[{{{"])", 1, true},
      {"invalid JSON within the depth", "[1,]", 5, false},
  };
  for (const auto& c : cases) {
    json::Writer w;
    EXPECT_EQ(w.raw(c.text, c.max_depth).has_value(), c.ok) << c.what << ": " << c.text;
    EXPECT_EQ(w.text(), c.ok ? c.text : "") << c.what;
  }
}

TEST(JsonWriter, RawInsideARecord) {
  json::Writer w;
  w.begin_object();
  w.key("args");
  ASSERT_TRUE(w.raw(" {\"b\": [true, null]} ").has_value());
  w.key("n");
  w.integer(1);
  w.end_object();
  EXPECT_EQ(w.text(), R"({"args":{"b":[true,null]},"n":1})");
}

TEST(JsonValid, Grammar) {
  struct Case {
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"0", true},
      {"-0.5e-7", true},
      {" \"x\" ", true},
      {"[]", true},
      {"{\"a\":[{},{\"b\":null}]}", true},
      {"\"\xff\"", true},
      {"", false},
      {"01", false},
      {"+1", false},
      {"1.", false},
      {".5", false},
      {"1e", false},
      {"-", false},
      {"[1 2]", false},
      {"{\"a\":1,}", false},
      {"{a:1}", false},
      {"\"\\x\"", false},
      {"\"\\u12g4\"", false},
      {"\"unterminated", false},
      {"\xef\xbb\xbf{}", false},
      {"{} {}", false},
      {"\f1", false},
      {"NaN", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json::valid(c.text), c.ok) << "'" << c.text << "'";
}

namespace {

struct Item {
  std::string name;
  std::int64_t n = 0;
  bool operator==(const Item&) const = default;
};

struct Inner {
  std::string x;
  bool operator==(const Inner&) const = default;
};

struct Record {
  std::string s = "seed";
  std::string kind = "seed";
  std::int64_t i = -1;
  bool b = true;
  std::optional<std::string> raw;
  Inner obj{"seed"};
  std::vector<Item> items;
  bool operator==(const Record&) const = default;
};

void bind(json::Fields& f, Record& r) {
  f.string("s", r.s);
  f.string("kind", r.kind);
  f.integer("i", r.i);
  f.boolean("b", r.b);
  f.raw("raw", r.raw);
  f.object("obj", [&r](json::Fields& g) { g.string("x", r.obj.x); });
  f.array<Item>("items", r.items, [](json::Fields& g, Item& item) {
    g.string("name", item.name);
    g.integer("n", item.n);
  });
}

std::ostream& operator<<(std::ostream& os, const Record& r) {
  os << "{s=" << testing::PrintToString(r.s) << " kind=" << testing::PrintToString(r.kind) << " i=" << r.i
     << " b=" << r.b << " raw=" << (r.raw ? testing::PrintToString(*r.raw) : "absent") << " obj.x=" << r.obj.x
     << " items=[";
  for (const auto& item : r.items) os << "{" << item.name << "," << item.n << "}";
  return os << "]}";
}

Record with(auto change) {
  Record r;
  change(r);
  return r;
}

struct ReadCase {
  const char* what;
  std::string text;
  Record expected;
  std::string error;  // empty when the read succeeds
};

}  // namespace

TEST(JsonDecode, RulesTable) {
  const std::vector<ReadCase> cases = {
      {"every field",
       R"({"s":"hi","kind":"k","i":42,"b":false,"raw":{"a" : [1, 2]},"obj":{"x":"y"},)"
       R"("items":[{"name":"a","n":1},{"name":"b"}]})",
       with([](Record& r) {
         r = Record{"hi", "k", 42, false, R"({"a" : [1, 2]})", Inner{"y"}, {Item{"a", 1}, Item{"b", 0}}};
       }),
       ""},
      {"null body", "null", Record{}, ""},
      {"null body with white space", " \r\n\tnull \n", Record{}, ""},
      {"empty object", "{}", Record{}, ""},
      {"white space everywhere", " \t{ \"s\" :\n\"x\" , \"i\"\r:\t5 }\n ", with([](Record& r) {
         r.s = "x";
         r.i = 5;
       }),
       ""},
      {"null leaves fields, raw takes null",
       R"({"s":null,"kind":null,"i":null,"b":null,"raw":null,"obj":null,"items":null})",
       with([](Record& r) { r.raw = "null"; }), ""},
      {"raw keeps its inner white space", "{\"raw\": [ 1 ,\n\t\"<\\u00e9>\" ] }",
       with([](Record& r) { r.raw = "[ 1 ,\n\t\"<\\u00e9>\" ]"; }), ""},
      {"raw scalar", R"({"raw":-1.5e3})", with([](Record& r) { r.raw = "-1.5e3"; }), ""},
      {"case-insensitive keys", R"({"S":"a","I":5,"KIND":"up"})", with([](Record& r) {
         r.s = "a";
         r.i = 5;
         r.kind = "up";
       }),
       ""},
      {"long s folds with s", R"({"ſ":"long"})", with([](Record& r) { r.s = "long"; }), ""},
      {"Kelvin sign folds with k", R"({"\u212aind":"kelvin"})", with([](Record& r) { r.kind = "kelvin"; }), ""},
      {"Kelvin sign as UTF-8", "{\"\u212aIND\":\"kelvin\"}", with([](Record& r) { r.kind = "kelvin"; }), ""},
      {"other non-ASCII does not fold", R"({"ſſ":"x","İ":1,"ｓ":"y"})", Record{}, ""},
      {"escaped key", R"({"\u0073":"escaped"})", with([](Record& r) { r.s = "escaped"; }), ""},
      {"last duplicate wins", R"({"i":1,"i":2,"s":"a","S":"b"})", with([](Record& r) {
         r.i = 2;
         r.s = "b";
       }),
       ""},
      {"duplicate list is refilled", R"({"items":[{"name":"a"},{"name":"b"}],"items":[{"name":"c"}]})",
       with([](Record& r) { r.items = {Item{"c", 0}}; }), ""},
      {"unknown keys ignored", R"({"zzz":[{"deep":[1,"]",{"x":null}]}],"s":"ok","q":{"s":"no"}})",
       with([](Record& r) { r.s = "ok"; }), ""},
      {"int64 max", R"({"i":9223372036854775807})", with([](Record& r) { r.i = INT64_MAX; }), ""},
      {"int64 min", R"({"i":-9223372036854775808})", with([](Record& r) { r.i = INT64_MIN; }), ""},
      {"minus zero", R"({"i":-0})", with([](Record& r) { r.i = 0; }), ""},
      {"one past int64 max", R"({"i":9223372036854775808})", Record{},
       R"(json: cannot read number 9223372036854775808 into integer field "i")"},
      {"one past int64 min", R"({"i":-9223372036854775809})", Record{},
       R"(json: cannot read number -9223372036854775809 into integer field "i")"},
      {"fraction", R"({"i":1.0})", Record{}, R"(json: cannot read number 1.0 into integer field "i")"},
      {"exponent", R"({"i":1e2})", Record{}, R"(json: cannot read number 1e2 into integer field "i")"},
      {"string for integer", R"({"i":"5"})", Record{}, R"(json: cannot read string into integer field "i")"},
      {"number for string", R"({"s":5})", Record{}, R"(json: cannot read number 5 into string field "s")"},
      {"string for boolean", R"({"b":"false"})", Record{}, R"(json: cannot read string into boolean field "b")"},
      {"array for object", R"({"obj":[]})", Record{}, R"(json: cannot read array into object field "obj")"},
      {"object for list", R"({"items":{}})", Record{}, R"(json: cannot read object into array field "items")"},
      {"bad list elements stay default", R"({"items":[{"name":"a"},5,null,{"name":"d"}]})",
       with([](Record& r) { r.items = {Item{"a", 0}, Item{}, Item{}, Item{"d", 0}}; }),
       R"(json: cannot read number 5 into element of array field "items")"},
      {"type error keeps filling the rest", R"({"i":"x","s":"still","b":false})", with([](Record& r) {
         r.s = "still";
         r.b = false;
       }),
       R"(json: cannot read string into integer field "i")"},
      {"the first type error is reported", R"({"b":1,"i":true})", Record{},
       R"(json: cannot read number 1 into boolean field "b")"},
      {"array body", "[1]", Record{}, "json: cannot read array into record"},
      {"string body", R"("x")", Record{}, "json: cannot read string into record"},
      {"number body", "5", Record{}, "json: cannot read number 5 into record"},
      {"escapes decoded", R"({"s":"a\u00e9\n\"\\\/\b\f\r\t"})",
       with([](Record& r) { r.s = "a\u00e9\n\"\\/\b\f\r\t"; }), ""},
      {"NUL escape", R"({"s":"a\u0000b"})", with([](Record& r) { r.s = std::string("a\0b", 3); }), ""},
      {"surrogate pair", R"({"s":"\ud83d\ude00"})", with([](Record& r) { r.s = "😀"; }), ""},
      {"lone high surrogate", R"({"s":"\ud800x"})", with([](Record& r) { r.s = "\ufffdx"; }), ""},
      {"lone low surrogate", R"({"s":"\udc00"})", with([](Record& r) { r.s = "\ufffd"; }), ""},
      {"high surrogate before another escape", R"({"s":"\ud800\u0041"})", with([](Record& r) { r.s = "\ufffdA"; }),
       ""},
      {"two high surrogates", R"({"s":"\ud800\ud800"})", with([](Record& r) { r.s = "\ufffd\ufffd"; }), ""},
      {"invalid UTF-8 bytes", "{\"s\":\"a\xff\xe4\xb8z\"}", with([](Record& r) { r.s = "a\ufffd\ufffd\ufffdz"; }),
       ""},
      {"valid UTF-8 kept", "{\"s\":\"设备😀\"}", with([](Record& r) { r.s = "设备😀"; }), ""},
      // Syntax errors: nothing is filled.
      {"empty input", "", Record{}, "unexpected end of JSON input"},
      {"white space only", " \n", Record{}, "unexpected end of JSON input"},
      {"truncated", R"({"s":"x")", Record{}, "unexpected end of JSON input"},
      {"truncated string", R"({"s":"x)", Record{}, "unexpected end of JSON input"},
      {"byte order mark", "\xef\xbb\xbf{\"s\":\"x\"}", Record{},
       "invalid character '\u00ef' looking for beginning of value"},
      {"second value", R"({"s":"x"} {"i":2})", Record{}, "invalid character '{' after top-level value"},
      {"trailing data", R"({"s":"x"}x)", Record{}, "invalid character 'x' after top-level value"},
      {"trailing comma", R"({"s":"x",})", Record{},
       "invalid character '}' looking for beginning of object key string"},
      {"missing colon", R"({"s" "x"})", Record{}, "invalid character '\"' after object key"},
      {"single quotes", R"({"s":'x'})", Record{}, "invalid character '\\'' looking for beginning of value"},
      {"raw tab in a string", "{\"s\":\"a\tb\"}", Record{}, "invalid character '\\t' in string literal"},
      {"leading zero", R"({"i":01})", Record{}, "invalid character '1' after object key:value pair"},
      {"bare minus", R"({"i":-})", Record{}, "invalid character '}' in numeric literal"},
      {"bad escape", R"({"s":"\x"})", Record{}, "invalid character 'x' in string escape code"},
      {"short unicode escape", R"({"s":"\u12"})", Record{}, "invalid character '\"' in \\u hexadecimal character escape"},
      {"bad literal", R"({"b":tru})", Record{}, "invalid character '}' in literal true (expecting 'e')"},
      {"capital literal", R"({"b":True})", Record{}, "invalid character 'T' looking for beginning of value"},
      {"array missing comma", R"({"items":[{} {}]})", Record{}, "invalid character '{' after array element"},
  };
  for (const auto& c : cases) {
    Record r;
    const auto result = json::decode(c.text, [&r](json::Fields& f) { bind(f, r); });
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.what << ": " << result.error().message();
    } else if (result.has_value()) {
      ADD_FAILURE() << c.what << ": expected the error " << c.error;
    } else {
      EXPECT_EQ(result.error().message(), c.error) << c.what;
    }
    EXPECT_EQ(r, c.expected) << c.what;
  }
}

TEST(JsonDecode, ExactKeyBeatsAnEarlierFoldedOne) {
  std::string lower = "-";
  std::string upper = "-";
  const auto read = [&](std::string_view text) {
    lower = upper = "-";
    return json::decode(text, [&](json::Fields& f) {
      f.string("name", lower);
      f.string("NAME", upper);
    });
  };
  ASSERT_TRUE(read(R"({"NAME":"exact"})").has_value());
  EXPECT_EQ(lower, "-");
  EXPECT_EQ(upper, "exact");
  ASSERT_TRUE(read(R"({"Name":"folded"})").has_value());
  EXPECT_EQ(lower, "folded") << "the first declared field takes a folded match";
  EXPECT_EQ(upper, "-");
}

TEST(JsonDecode, MissingAndNullRawDiffer) {
  std::optional<std::string> args = std::string("stale");
  const auto bind = [&](json::Fields& f) { f.raw("args", args); };
  args.reset();
  ASSERT_TRUE(json::decode(R"({"id":1})", bind).has_value());
  EXPECT_FALSE(args.has_value());
  ASSERT_TRUE(json::decode(R"({"id":1,"args":null})", bind).has_value());
  EXPECT_EQ(args, "null");
}

TEST(JsonDecode, NestingLimit) {
  const std::size_t limit = 10000;
  const auto nested = [](std::size_t depth) { return repeat("[", depth) + repeat("]", depth); };
  EXPECT_TRUE(json::valid(nested(limit)));
  EXPECT_FALSE(json::valid(nested(limit + 1)));
  EXPECT_TRUE(json::valid(repeat("{\"a\":", limit - 1) + "{}" + repeat("}", limit - 1)));
  EXPECT_FALSE(json::valid(repeat("{\"a\":", limit) + "{}" + repeat("}", limit)));

  std::string s = "seed";
  const auto bind = [&s](json::Fields& f) { f.string("s", s); };
  // An unbound member nested to the limit is skipped.
  const std::string deep_member = "{\"zzz\":" + nested(limit - 1) + ",\"s\":\"after\"}";
  ASSERT_TRUE(json::decode(deep_member, bind).has_value());
  EXPECT_EQ(s, "after");

  const auto too_deep = json::decode("{\"s\":\"x\",\"zzz\":" + nested(limit) + "}", bind);
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().message(), "invalid character '[' exceeded max depth");
  EXPECT_EQ(s, "after") << "nothing filled";

  const auto deep_body = json::decode(nested(limit), bind);
  ASSERT_FALSE(deep_body.has_value());
  EXPECT_EQ(deep_body.error().message(), "json: cannot read array into record");

  json::Writer w;
  EXPECT_TRUE(w.raw(nested(limit)).has_value());
  EXPECT_EQ(w.text(), nested(limit));
  json::Writer w2;
  EXPECT_FALSE(w2.raw(nested(limit + 1)).has_value());
}
