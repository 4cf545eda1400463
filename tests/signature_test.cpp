/*
 * Checks how a command is turned into the bytes that get signed, and which keys and signatures are
 * accepted over them. A test builds a Command with make(), signs a byte string written out by
 * hand, and lets Verify() rebuild the payload from the fields and check it. Because the signed
 * text does not come from commandSigningPayload(), a change in the payload format shows up as a
 * failed verification. The later tests cover damaged input, args that cannot be written as JSON,
 * and use from several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

#include "agent/protocol.hpp"
#include "base/json.hpp"
#include "support/signing_key.hpp"

namespace tallowmere::agent {
namespace {

using testkit::SigningKey;

std::string b64(const std::string& bytes) { return testkit::base64_of(bytes); }

// Signature is left for the caller to set, since it depends on the bytes a test chooses to sign.
Command make(std::int64_t id, std::int64_t device, std::string action, std::optional<std::string> args,
             std::int64_t created, std::int64_t expires) {
  Command c;
  c.ID = id;
  c.DeviceID = device;
  c.Action = std::move(action);
  c.Args = std::move(args);
  c.Status = "pending";
  c.CreatedAt = created;
  c.ExpiresAt = expires;
  return c;
}

// The signed form has a fixed field order and no white space, and missing args are written as
// null. Status is not part of it.
const char kWorked[] = R"({"id":7,"device_id":3,"action":"recheck","args":null,"created_at":100,"expires_at":400})";

Command worked() { return make(7, 3, "recheck", std::nullopt, 100, 400); }

// One command and its expected payload, byte for byte.
struct Canonical {
  const char* what;
  Command command;
  std::string bytes;
};

// Each command against the exact bytes the service signs for it.
TEST(CommandSigning, CanonicalBytesVerify) {
  const std::vector<Canonical> cases = {
      {"worked example, args missing", worked(), kWorked},
      {"args received as null", make(7, 3, "recheck", "null", 100, 400), kWorked},
      {"white space around a colon", make(7, 3, "recheck", R"({"a" : 1})", 100, 400),
       R"({"id":7,"device_id":3,"action":"recheck","args":{"a":1},"created_at":100,"expires_at":400})"},
      {"white space inside arrays and objects",
       make(1, 2, "start_docker", "[ 1 ,\r\n\t{ \"b\" :\n [ true , null ] } ]", 3, 4),
       R"({"id":1,"device_id":2,"action":"start_docker","args":[1,{"b":[true,null]}],"created_at":3,"expires_at":4})"},
      {"space inside a string kept", make(1, 2, "x", R"({"s": "a b"})", 3, 4),
       R"({"id":1,"device_id":2,"action":"x","args":{"s":"a b"},"created_at":3,"expires_at":4})"},
      {"< > & in args escaped", make(1, 2, "x", R"(["a<b", ">", "&"])", 3, 4),
       R"({"id":1,"device_id":2,"action":"x","args":["a\u003cb","\u003e","\u0026"],"created_at":3,"expires_at":4})"},
      {"escape \\u00e9 kept as written", make(1, 2, "x", R"({"s":"caf\u00e9"})", 3, 4),
       R"({"id":1,"device_id":2,"action":"x","args":{"s":"caf\u00e9"},"created_at":3,"expires_at":4})"},
      {"raw UTF-8 and number text kept", make(1, 2, "x", "{\"s\":\"caf\xc3\xa9\",\"n\":1.50E+3}", 3, 4),
       "{\"id\":1,\"device_id\":2,\"action\":\"x\",\"args\":{\"s\":\"caf\xc3\xa9\",\"n\":1.50E+3},"
       "\"created_at\":3,\"expires_at\":4}"},
      {"U+2028 in args escaped", make(1, 2, "x", "\"a\xe2\x80\xa8\"", 3, 4),
       R"({"id":1,"device_id":2,"action":"x","args":"a\u2028","created_at":3,"expires_at":4})"},
      {"& in action escaped", make(1, 2, "a&b<c>", std::nullopt, 3, 4),
       R"({"id":1,"device_id":2,"action":"a\u0026b\u003cc\u003e","args":null,"created_at":3,"expires_at":4})"},
      {"control character in action", make(1, 2, "a\nb\x01", std::nullopt, 3, 4),
       R"({"id":1,"device_id":2,"action":"a\nb\u0001","args":null,"created_at":3,"expires_at":4})"},
      {"negative numbers", make(-42, -1, "recheck", std::nullopt, -100, -9223372036854775807 - 1),
       R"({"id":-42,"device_id":-1,"action":"recheck","args":null,"created_at":-100,"expires_at":-9223372036854775808})"},
  };
  const SigningKey key;
  for (const auto& c : cases) {
    // The payload is compared first, so a format mistake is shown as a difference in bytes and not
    // just as a bad signature.
    auto payload = commandSigningPayload(c.command);
    ASSERT_TRUE(payload.has_value()) << c.what;
    EXPECT_EQ(*payload, c.bytes) << c.what;

    Command signed_command = c.command;
    // The signature covers the expected bytes and not *payload, so Verify() has to arrive at the
    // same text by itself.
    signed_command.Signature = key.sign(c.bytes);
    auto verified = signed_command.Verify(key.public_base64());
    EXPECT_TRUE(verified.has_value()) << c.what << ": " << (verified ? "" : verified.error().message());
  }
}

// Bytes from hexadecimal text, for fixed keys and scalars.
std::string unhex(std::string_view hex) {
  std::string out;
  // Two digits make one byte, so "edd3" gives 0xed, 0xd3. An odd last digit is dropped, and
  // std::stoi throws if a pair does not start with a hexadecimal digit.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// l = 2^252 + 27742317777372353535851937790883648493, little-endian.
const std::string kGroupOrder = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

// Adds the group order l to S, the second half of a 64-byte signature. Since [l]B is the neutral
// point, the new S satisfies the same curve equation, and only a check that S is below l can
// refuse it. Without that check one signature could be rewritten into a second valid one.
std::string add_group_order(const std::string& signature) {
  std::string out = signature;
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // The casts stop a signed char such as 0xed from turning into a huge unsigned number. Example
    // for one byte: 0x20 + 0xed = 0x10d stores 0x0d and carries 1. A valid S is below l, so the
    // sum stays under 2^254 and nothing is carried out of the last byte.
    const unsigned sum = static_cast<unsigned char>(out[32 + i]) + static_cast<unsigned char>(kGroupOrder[i]) + carry;
    out[32 + i] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }
  return out;
}

// One call of Verify() with its key, signature and command, and the message it must give.
struct Failure {
  const char* what;
  std::string key;
  std::string signature;
  Command command;
  const char* message;  // null: must verify
};

TEST(CommandSigning, Failures) {
  // The "another key" case relies on these two objects holding different key pairs.
  const SigningKey key;
  const SigningKey other;
  const std::string pub = key.public_base64();
  const std::string sig = key.sign(kWorked);
  const std::string raw_sig = key.sign_raw(kWorked);
  const std::string raw_pub = key.public_raw();
  // 32 bytes long, so it passes the length check and fails only when the key is used as a point.
  // That is why its case expects kBad and not kKey.
  const std::string not_a_point = b64(std::string("\x02", 1) + std::string(31, '\0'));
  // Encodings of points of small order, and the signature R = neutral point, S = 0.
  const std::string kNeutral = unhex("0100000000000000000000000000000000000000000000000000000000000000");
  // Little-endian p - 1, which is y = -1. Doubling this point gives the neutral one, so [k]A is
  // neutral only for even k; the refusal expected below means that k is odd for these bytes.
  const char* kOrder2 = "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";
  const char* kOrder8ZeroK = "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05";
  const char* kOrder8FiveK = "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a";
  // The top bit of the last byte holds the sign of x, so 0x80 there is y = 1 with the sign set.
  const char* kNegativeZero = "0100000000000000000000000000000000000000000000000000000000000080";
  const char* kOrder2Negative = "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";
  // The prime p = 2^255 - 19 starts with 0xed in little-endian, so 0xee is p + 1, which reduces to
  // y = 1.
  const char* kNeutralPlusP = "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";
  const char* kNeutralPlusPNegative = "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";
  const std::string kTrivialSignature = kNeutral + std::string(32, '\0');

  // The order of these three is the order of the checks: first the form of the key, then the form
  // of the signature, then the signature itself. A caller therefore learns of a malformed key even
  // if the signature is malformed too.
  const char* kKey = "服务端命令公钥无效";
  const char* kSig = "命令签名格式无效";
  const char* kBad = "命令签名验证失败";

  // Takes the command by value, so a change made for one case does not reach base or the cases
  // after it.
  auto with = [](Command c, auto change) {
    change(c);
    return c;
  };
  const Command base = worked();

  // A 32-byte key is 44 Base64 characters with one "=", so cutting at 43 removes just the padding.
  // Blanks around the text are trimmed, Unicode ones included, and line breaks inside it are
  // skipped, but a space inside is refused. Each signed field is changed once on its own and must
  // break the signature; Status is changed too and must not.
  const std::vector<Failure> cases = {
      {"good", pub, sig, base, nullptr},
      {"empty key", "", sig, base, kKey},
      {"key of blanks", " \t ", sig, base, kKey},
      {"key not Base64", "not a key!", sig, base, kKey},
      {"key without its padding", pub.substr(0, 43), sig, base, kKey},
      {"key with data after the padding", pub + "AAAA", sig, base, kKey},
      {"31-byte key", b64(raw_pub.substr(0, 31)), sig, base, kKey},
      {"33-byte key", b64(raw_pub + "x"), sig, base, kKey},
      {"space inside the key", pub.substr(0, 20) + " " + pub.substr(20), sig, base, kKey},
      {"empty signature", pub, "", base, kSig},
      {"63-byte signature", pub, b64(raw_sig.substr(0, 63)), base, kSig},
      {"65-byte signature", pub, b64(raw_sig + "x"), base, kSig},
      {"signature not Base64", pub, "%%%%", base, kSig},
      {"space inside the signature", pub, sig.substr(0, 40) + " " + sig.substr(40), base, kSig},
      {"bad key and bad signature: only the key is named", "AAAA", "AAAA", base, kKey},
      {"blanks and line breaks around", " \r\n" + pub + "\t\n", "\n " + sig + " \r\n", base, nullptr},
      {"Unicode blanks around", "\xc2\xa0" + pub + "\xe3\x80\x80", "\xe2\x80\x83" + sig, base, nullptr},
      {"CR LF inside", pub.substr(0, 10) + "\r\n" + pub.substr(10), sig.substr(0, 60) + "\n" + sig.substr(60), base,
       nullptr},
      {"another key", other.public_base64(), sig, base, kBad},
      {"key that is not a curve point", not_a_point, sig, base, kBad},
      {"signature S plus the group order", pub, b64(add_group_order(raw_sig)), base, kBad},
      {"signature S equal to the group order", pub, b64(raw_sig.substr(0, 32) + kGroupOrder), base, kBad},
      // Keys of small order. The check is the plain equation [S]B - [k]A = R
      // with no test of the key's order (the key comes from the service, which
      // could sign anything with a key of its own), so R = the neutral point
      // and S = 0 verify exactly when [k]A is neutral: always for the neutral
      // point as key, and for an order-8 key when k is a multiple of 8, as it
      // happens to be for these bytes with the first of the two below.
      {"neutral point as key, its trivial signature", b64(kNeutral), b64(kTrivialSignature), base, nullptr},
      {"neutral point as key, a real signature", b64(kNeutral), sig, base, kBad},
      {"order-2 key, the trivial signature", b64(unhex(kOrder2)), b64(kTrivialSignature), base, kBad},
      {"order-8 key with k = 0 mod 8, the trivial signature", b64(unhex(kOrder8ZeroK)), b64(kTrivialSignature), base,
       nullptr},
      {"order-8 key with k = 5 mod 8, the trivial signature", b64(unhex(kOrder8FiveK)), b64(kTrivialSignature), base,
       kBad},
      // Encodings that RFC 8032 refuses to decode, although they reduce to
      // the points above: x = 0 with the sign bit set, and y not below p.
      {"neutral point with the sign bit set", b64(unhex(kNegativeZero)), b64(kTrivialSignature), base, kBad},
      {"order-2 point with the sign bit set", b64(unhex(kOrder2Negative)), b64(kTrivialSignature), base, kBad},
      {"neutral point written as y = p + 1", b64(unhex(kNeutralPlusP)), b64(kTrivialSignature), base, kBad},
      {"neutral point written as y = p + 1, sign bit set", b64(unhex(kNeutralPlusPNegative)),
       b64(kTrivialSignature), base, kBad},
      {"status changed", pub, sig, with(base, [](Command& c) { c.Status = "done"; }), nullptr},
      {"id changed", pub, sig, with(base, [](Command& c) { c.ID = 8; }), kBad},
      {"device_id changed", pub, sig, with(base, [](Command& c) { c.DeviceID = 4; }), kBad},
      {"action changed", pub, sig, with(base, [](Command& c) { c.Action = "start_docker"; }), kBad},
      {"args added", pub, sig, with(base, [](Command& c) { c.Args = "{}"; }), kBad},
      {"created_at changed", pub, sig, with(base, [](Command& c) { c.CreatedAt = 101; }), kBad},
      {"expires_at changed", pub, sig, with(base, [](Command& c) { c.ExpiresAt = 0; }), kBad},
  };
  for (const auto& c : cases) {
    Command command = c.command;
    command.Signature = c.signature;
    auto verified = command.Verify(c.key);
    if (c.message == nullptr) {
      // error() may only be called on a result without a value, hence the condition inside the
      // message.
      EXPECT_TRUE(verified.has_value()) << c.what << ": " << (verified ? "" : verified.error().message());
    } else {
      // Has to stop the test on success, because the next line reads the error.
      ASSERT_FALSE(verified.has_value()) << c.what;
      EXPECT_EQ(verified.error().message(), c.message) << c.what;
    }
  }
}

TEST(CommandSigning, ArgsByteChangeFails) {
  const SigningKey key;
  // The signed text stays the same for the whole table and only args varies, so the outcome
  // depends on args alone.
  const std::string bytes =
      R"({"id":5,"device_id":9,"action":"recheck","args":{"a":[1,2]},"created_at":1,"expires_at":2})";
  const struct {
    const char* what;
    const char* args;
    bool valid;
  } cases[] = {
      {"as signed", R"({"a":[1,2]})", true},
      {"white space between tokens only", "{ \"a\" : [ 1 , 2 ] }", true},
      {"one digit changed", R"({"a":[1,3]})", false},
      {"key changed", R"({"b":[1,2]})", false},
      {"number written differently", R"({"a":[1,2.0]})", false},
      {"escape instead of the letter", R"({"\u0061":[1,2]})", false},
  };
  for (const auto& c : cases) {
    Command command = make(5, 9, "recheck", c.args, 1, 2);
    command.Signature = key.sign(bytes);
    auto verified = command.Verify(key.public_base64());
    EXPECT_EQ(verified.has_value(), c.valid) << c.what;
    // EXPECT_EQ above does not end the loop, so a result that wrongly holds a value must not be
    // asked for its error.
    if (!c.valid && !verified) {
      EXPECT_EQ(verified.error().message(), "命令签名验证失败") << c.what;
    }
  }
}

// The signer has to drop the white space as well. Verify() rebuilds {"a":1}, which is not the {"a"
// : 1} signed here.
TEST(CommandSigning, SignatureOverSpacedArgsFails) {
  const SigningKey key;
  Command command = make(1, 2, "x", R"({"a" : 1})", 3, 4);
  command.Signature = key.sign(R"({"id":1,"device_id":2,"action":"x","args":{"a" : 1},"created_at":3,"expires_at":4})");
  auto verified = command.Verify(key.public_base64());
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error().message(), "命令签名验证失败");
}

// Args that are not one complete JSON value yield no payload, and Verify() passes the writer's
// error on. An empty string belongs here, unlike missing args, which are written as null.
TEST(CommandSigning, UnwritableArgsReturnWriterFailure) {
  const SigningKey key;
  for (const char* args : {"", "{", "1 2", "[1,]"}) {
    Command command = make(1, 2, "x", std::string(args), 3, 4);
    // Well formed, so Verify() cannot stop at the signature's format and has to reach the payload.
    command.Signature = key.sign(kWorked);
    auto payload = commandSigningPayload(command);
    ASSERT_FALSE(payload.has_value()) << args;
    auto verified = command.Verify(key.public_base64());
    ASSERT_FALSE(verified.has_value()) << args;

    // The expected text is taken from the writer itself, so the test checks that the error arrives
    // unchanged without fixing its wording.
    json::Writer writer;
    auto expected = writer.raw(args);
    ASSERT_FALSE(expected.has_value()) << args;
    EXPECT_EQ(verified.error().message(), expected.error().message()) << args;
    EXPECT_EQ(payload.error().message(), expected.error().message()) << args;
  }
}

// Several threads verify at once, each switching between the signing key and
// another one: every answer must belong to the key it was asked with.
TEST(CommandSigning, KeysSwitchingAcrossThreads) {
  const SigningKey key;
  const SigningKey other;
  Command command = worked();
  command.Signature = key.sign(kWorked);
  const std::string keys[] = {key.public_base64(), other.public_base64()};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it while threads run. The rest is
    // shared by reference, and the threads only read the command and the keys.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // Neighbouring threads start on opposite keys: at i = 0 thread 0 asks with the signing key
        // and thread 1 with the other. A key remembered from one call and used for another would
        // give a wrong answer in some of the 4000 checks.
        const bool signing_key = (i + t) % 2 == 0;
        if (command.Verify(keys[signing_key ? 0 : 1]).has_value() != signing_key) ++wrong;
      }
    });
  }
  // The threads use locals of this test, so they must end before it returns, and before the count
  // is read.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tallowmere::agent
