// The agent's requests made by a bare libcurl client, as a whole process to
// set beside the agent in scripts/footprint: it registers, then sends
// BEATS heartbeats, each followed by a command poll, INTERVAL_MS apart,
// printing "heartbeat ok" after each. Bodies come from files, "@UID@" in
// the registration replaced by a device UID of its own; the token is cut out
// of the registration reply. With PEER_TOKEN set it does not register and
// uses that token. One easy handle for all requests.
//
//   peer_agent BASE_URL REGISTER_JSON HEARTBEAT_JSON [BEATS [INTERVAL_MS]]
#include <curl/curl.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One request on the kept handle; false unless it was answered with 2xx.
bool send(CURL* easy, const std::string& url, const std::string& token, const std::string* body, std::string& reply) {
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  headers = curl_slist_append(headers, "User-Agent: Tallowmere-Agent/peer");
  if (body != nullptr) headers = curl_slist_append(headers, "Content-Type: application/json");
  if (!token.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
  headers = curl_slist_append(headers, "Expect:");
  reply.clear();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
  if (body != nullptr) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  long status = 0;
  const bool done = curl_easy_perform(easy) == CURLE_OK &&
                    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK;
  curl_slist_free_all(headers);
  return done && status >= 200 && status < 300;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: peer_agent BASE_URL REGISTER_JSON HEARTBEAT_JSON [BEATS [INTERVAL_MS]]\n");
    return 2;
  }
  // Started in the background by a script, it would inherit Ctrl+C ignored.
  std::signal(SIGINT, SIG_DFL);
  const std::string base = argv[1];
  std::string registration = read_file(argv[2]);
  if (const auto at = registration.find("@UID@"); at != std::string::npos) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    registration.replace(at, 5, "tm-peer-" + std::to_string(now));
  }
  const std::string heartbeat = read_file(argv[3]);
  const long beats = argc > 4 ? std::atol(argv[4]) : 1;
  const long interval_ms = argc > 5 ? std::atol(argv[5]) : 0;

  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return 1;
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  std::string reply;
  const char* given = std::getenv("PEER_TOKEN");
  std::string token = given != nullptr ? given : "";
  if (token.empty()) {
    if (!send(easy, base + "/agents/register", "", &registration, reply)) return 1;
    const std::string key = "\"agent_token\":\"";
    const auto at = reply.find(key);
    if (at == std::string::npos) return 1;
    token = reply.substr(at + key.size(), reply.find('"', at + key.size()) - at - key.size());
  }

  for (long beat = 0; beat < beats; ++beat) {
    if (beat > 0) std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
    if (!send(easy, base + "/agent/heartbeat", token, &heartbeat, reply)) return 1;
    std::printf("heartbeat ok\n");
    std::fflush(stdout);
    if (!send(easy, base + "/agent/commands", token, nullptr, reply)) return 1;
  }
  curl_easy_cleanup(easy);
  curl_global_cleanup();
  return 0;
}
