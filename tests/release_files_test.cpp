/*
 * Checks which files the development service hands out under /updates/ once it has been given a
 * release folder, and that the path is absent without one. Requests go straight into handle as
 * plain structs, so no socket or running server is involved. Each service takes over a newly
 * generated command key, and the folder has to be set before the first request.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "devservice/command_key.hpp"
#include "devservice/options.hpp"
#include "devservice/service.hpp"
#include "support/temp_dir.hpp"

namespace ds = tallowmere::devservice;
using tallowmere::testing::TempDir;
using tallowmere::testing::write_text;

namespace {

TEST(DevserviceReleaseFiles, ServesTheFilesOfItsFolderAndNothingElse) {
  const TempDir root;
  const std::string dir = root.file("updates");
  // The file really exists beside the release folder, so a 404 for the two paths that climb out
  // means refusal. The hidden and nested files below serve the same purpose.
  ASSERT_TRUE(write_text(root.file("secret.txt"), "outside"));
  std::filesystem::create_directories(dir + "/sub");
  ASSERT_TRUE(write_text(dir + "/windows-x64.json", "{\"version\":\"0.1.2\"}"));
  ASSERT_TRUE(write_text(dir + "/windows-x64.json.sig", "c2ln"));
  ASSERT_TRUE(write_text(dir + "/.hidden", "h"));
  ASSERT_TRUE(write_text(dir + "/sub/inner.msi", "inner"));
  // Larger than the files the service reads for itself.
  const std::string msi(5 * 1024 * 1024 + 1, 'm');
  ASSERT_TRUE(write_text(dir + "/tallowmere-agent-0.1.2-windows-x64.msi", msi));
  auto key = ds::CommandKey::generate();
  ASSERT_TRUE(key) << key.error().message();
  ds::Service service(std::move(*key));
  service.serve_release_files(dir);
  struct Case {
    const char* path;
    int status;
    std::string body;  // for 200
    std::string content_type;
  };
  const Case cases[] = {
      {"/updates/windows-x64.json", 200, "{\"version\":\"0.1.2\"}", "application/json"},
      {"/updates/windows-x64.json.sig", 200, "c2ln", "application/octet-stream"},
      {"/updates/tallowmere-agent-0.1.2-windows-x64.msi", 200, msi, "application/octet-stream"},
      {"/updates/missing.msi", 404, "", ""},
      {"/updates/../secret.txt", 404, "", ""},
      {"/updates/%2e%2e/secret.txt", 404, "", ""},
      {"/updates/sub/inner.msi", 404, "", ""},
      {"/updates/.hidden", 404, "", ""},
      {"/updates/sub", 404, "", ""},
      {"/updates/", 404, "", ""},
  };
  for (const Case& c : cases) {
    ds::Request request;
    request.method = "GET";
    request.path = c.path;
    const ds::Reply reply = service.handle(request);
    EXPECT_EQ(reply.status, c.status) << c.path;
    // For a refused path the status alone counts; body and type are left unchecked.
    if (c.status != 200) continue;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both bodies on a mismatch, and one
    // of them is over 5 MiB.
    EXPECT_TRUE(reply.body == c.body) << c.path;
    EXPECT_EQ(reply.content_type, c.content_type) << c.path;
  }
  ds::Request post;
  post.method = "POST";
  post.path = "/updates/windows-x64.json";
  // A GET for this same path gives 200 above, so the method alone makes the difference. Any other
  // status is accepted.
  EXPECT_NE(service.handle(post).status, 200) << "only GET and HEAD read release files";
}

TEST(DevserviceReleaseFiles, WithoutAFolderThereIsNoUpdatesPath) {
  auto key = ds::CommandKey::generate();
  ASSERT_TRUE(key) << key.error().message();
  ds::Service service(std::move(*key));
  ds::Request request;
  request.method = "GET";
  request.path = "/updates/windows-x64.json";
  EXPECT_EQ(service.handle(request).status, 404);
  // The option's name and its value are two separate arguments, and the folder comes back as
  // written.
  auto options = ds::parse_options(std::vector<std::string_view>{"--updates", "/srv/releases"});
  ASSERT_TRUE(options) << options.error().message();
  EXPECT_EQ(options->updates_dir, "/srv/releases");
  EXPECT_NE(ds::usage().find("--updates DIR"), std::string::npos);
}

}  // namespace
