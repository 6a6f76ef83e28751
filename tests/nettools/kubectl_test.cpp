// kubectl: the real program against a fake API server on loopback, and
// stand-in kubectl scripts for what a real one cannot be made to do (hang,
// quote the manifest's path, print odd version text).
#include "nettools/kubectl.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/paths.hpp"
#include "nettools/nettools_test_util.hpp"
#include "support/test_support.hpp"

namespace fw::nettools {
namespace {

// Whether the process has ended: gone, or a zombie that nobody has reaped
// yet (an orphan waits for the system's reaper).
bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'Z';
}

std::filesystem::path script(const std::filesystem::path& dir, const std::string& name, const std::string& body) {
  auto p = dir / name;
  test::write_all(p, "#!/bin/sh\n" + body);
  std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  return p;
}

TEST(Kubectl, HangingKubectlIsKilledAtTheLimit) {
  auto dir = test::fresh_dir("hang");
  // It starts a child that would keep the output open as well.
  // Both outlive the test's deadline: only the kill at the limit ends the run.
  auto k = script(dir, "kubectl", "sleep 600 &\necho $! > \"$0.pids\"\necho $$ >> \"$0.pids\"\nsleep 600\n");
  auto r = run_kubectl(k, {"version"}, std::chrono::milliseconds(1000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "kubectl did not answer within 1 seconds");
  // The run ended at the limit, and the kill reached the whole group: the
  // script and the child it left behind are gone.
  std::ifstream pids(k.string() + ".pids");
  std::vector<pid_t> started;
  for (pid_t pid; pids >> pid;) started.push_back(pid);
  ASSERT_EQ(started.size(), 2u);
  for (pid_t pid : started)
    EXPECT_TRUE(test::wait_until([pid] { return process_ended(pid); }, "the end of process " + std::to_string(pid)));

  auto missing = run_kubectl(dir / "absent", {}, std::chrono::seconds(1));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.message(), "Could not run kubectl: No such file or directory");
}

TEST(Kubectl, ManifestGoesToAPrivateFileThatIsRemoved) {
  auto dir = test::fresh_dir("manifest");
  const auto seen = dir / "seen";
  // Reports the file's mode and content, then fails quoting its path.
  auto k = script(dir, "kubectl",
                  "if [ \"$1\" = config ]; then echo my-context; exit 0; fi\n"
                  "f=\"$5\"\nstat -c %a \"$f\" > '" +
                      seen.string() + "'\necho \"$f\" >> '" + seen.string() + "'\ncat \"$f\" >> '" + seen.string() +
                      "'\n"
                      "echo \"error: error validating \\\"$f\\\": bad field in $f\" >&2\nexit 1\n");
  auto r = kubectl_dry_run_with(k, "kind: ConfigMap\n", std::chrono::seconds(10));
  ASSERT_TRUE(r) << r.message();
  EXPECT_FALSE(r->ok);
  EXPECT_FALSE(r->unreachable);
  EXPECT_EQ(r->context, "my-context");
  EXPECT_EQ(r->output, "error: error validating \"the YAML\": bad field in the YAML");

  std::string report = test::read_all(seen);
  std::istringstream lines(report);
  std::string mode, path;
  std::getline(lines, mode);
  std::getline(lines, path);
  EXPECT_EQ(mode, "600");
  EXPECT_NE(report.find("kind: ConfigMap"), std::string::npos);
  auto temp = paths::private_temp_dir();
  ASSERT_TRUE(temp);
  EXPECT_EQ(std::filesystem::path(path).parent_path(), *temp);
  EXPECT_EQ(
      std::filesystem::path(path).filename().string().rfind("fennowick-k8s-" + std::to_string(::getpid()) + "-", 0),
      0u);
  EXPECT_FALSE(std::filesystem::exists(path));

  // An empty manifest is still written and answered as a result.
  auto empty = kubectl_dry_run_with(k, "", std::chrono::seconds(10));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->ok);
}

TEST(Kubectl, InfoFromTheFirstKubectlOnThePath) {
  auto dir = test::fresh_dir("info");
  script(dir, "kubectl",
         "case \"$1\" in\n"
         "  version) echo '{\"clientVersion\": {\"gitVersion\": \"v9.9.9\"}}';;\n"
         "  config) exit 1;;\n"
         "esac\n");
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
  auto info = kubectl_info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->path, (dir / "kubectl").string());
  EXPECT_EQ(info->version, "v9.9.9");
  EXPECT_FALSE(info->context);  // no current context: kubectl exits with an error

  script(dir, "kubectl", "echo 'Client Version: v1'\n");
  auto odd = kubectl_info();
  ASSERT_TRUE(odd);
  EXPECT_FALSE(odd->version);
  EXPECT_EQ(odd->context, "Client Version: v1");

  auto& app = test::headless_app();
  auto cmd = test::invoke(app, "kubectl_info");
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(cmd.ok);
  EXPECT_EQ(
      cmd.value.dump(),
      Json({{"path", (dir / "kubectl").string()}, {"version", nullptr}, {"context", "Client Version: v1"}}).dump());
}

class RealKubectl : public ::testing::Test {
 protected:
  void SetUp() override {
    kubectl_ = find_kubectl();
    if (!kubectl_ || kubectl_->parent_path() != "/usr/bin") GTEST_SKIP() << "Debian's kubectl is not installed";
    dir_ = test::fresh_dir("kube");
  }
  void TearDown() override { ::unsetenv("KUBECONFIG"); }

  void use_server(uint16_t port) {
    test::write_all(dir_ / "config",
                    "apiVersion: v1\nkind: Config\n"
                    "clusters: [{name: c, cluster: {server: \"http://127.0.0.1:" +
                        std::to_string(port) +
                        "\"}}]\n"
                        "contexts: [{name: test-ctx, context: {cluster: c, user: u}}]\n"
                        "current-context: test-ctx\nusers: [{name: u, user: {token: t}}]\n");
    ::setenv("KUBECONFIG", (dir_ / "config").c_str(), 1);
  }

  std::optional<std::filesystem::path> kubectl_;
  std::filesystem::path dir_;
};

TEST_F(RealKubectl, DryRunAgainstAFakeApiServer) {
  const uint16_t port = test::free_tcp_port();
  const char* src = std::getenv("FENNOWICK_SOURCE_DIR");
  test::BackgroundProgram api(
      {"/usr/bin/python3", std::string(src ? src : ".") + "/tests/nettools/fake_kube_api.py", std::to_string(port)},
      dir_ / "api.log");
  ASSERT_TRUE(test::wait_for_tcp(port));
  use_server(port);

  auto ok =
      kubectl_dry_run("apiVersion: v1\nkind: ConfigMap\nmetadata: {name: demo, namespace: default}\ndata: {a: b}\n");
  ASSERT_TRUE(ok) << ok.message();
  EXPECT_TRUE(ok->ok) << ok->output;
  EXPECT_FALSE(ok->unreachable);
  EXPECT_EQ(ok->output, "configmap/demo created (server dry run)");
  EXPECT_EQ(ok->context, "test-ctx");

  auto refused = kubectl_dry_run("apiVersion: v1\nkind: ConfigMap\nmetadata: {name: demo}\ndata: {bad: x}\n");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_FALSE(refused->unreachable);
  EXPECT_NE(refused->output.find("error when creating \"the YAML\""), std::string::npos) << refused->output;
  EXPECT_NE(refused->output.find("data.bad: Invalid value"), std::string::npos);
}

TEST_F(RealKubectl, ClusterOutOfReach) {
  use_server(test::free_tcp_port());
  auto& app = test::headless_app();
  auto r =
      test::invoke(app, "kubectl_dry_run", R"({"yaml": "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: x}\n"})");
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["ok"], false);
  EXPECT_EQ(r.value["unreachable"], true);
  EXPECT_EQ(r.value["context"], "test-ctx");
  EXPECT_NE(r.value["output"].get<std::string>().find("connection refused"), std::string::npos) << r.value.dump();
  EXPECT_EQ(r.value["output"].get<std::string>().find(paths::private_temp_dir()->string()), std::string::npos);
}

}  // namespace
}  // namespace fw::nettools
