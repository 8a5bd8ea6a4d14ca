// The library behind a proxy through its entry points, with a real tinyproxy
// that alone can resolve the origin's name (in a private /etc/hosts of its
// own): the file list, the size check and a job over HTTP and over HTTPS,
// the engine update and the engine's job, a no_proxy match that goes
// direct, and a proxy that refuses the credentials.

#include "TestDriveC.h"

#include <gtest/gtest.h>

#include <netdb.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <win32_ext.h>

#include "DirectTestSupport.h"
#include "EngineTestSupport.h"
#include "EngineUpdate.h"
#include "EntryPointFlow.h"
#include "HttpFileServer.h"
#include "InstalledEngine.h"
#include "LibraryLog.h"
#include "MeshdropLib.h"
#include "NginxServer.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "TestClientWindow.h"
#include "TinyproxyServer.h"

namespace {

constexpr const char* kOrigin = "origin.meshdrop.test";
constexpr const char* kFolder = "C:\\games\\proxy\\";

class ProxyFlowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_certificates = std::make_unique<testsupport::TestCertificates>();
        s_server = s_certificates->issue(kOrigin, std::string("DNS:") + kOrigin);
        s_certificates->trustInThisProcess();
    }
    static void TearDownTestSuite() { s_certificates.reset(); }

    void SetUp() override
    {
        if (!m_proxy.start())
            GTEST_SKIP() << m_proxy.error();
        // Only the proxy knows the origin's name.
        addrinfo* found = nullptr;
        ASSERT_NE(getaddrinfo(kOrigin, nullptr, nullptr, &found), 0);
        ASSERT_TRUE(m_written);
        ASSERT_TRUE(s_certificates->ok()) << s_certificates->error();
        m_log = LibraryLog::Prepare();
        std::filesystem::remove_all(Local(""));
        // No engine of an earlier test in this process is found installed.
        std::filesystem::remove_all(installedengine::Folder());
        W32SetInternetConnectedForTesting(1);
        m_port = m_files.listenOn(0);
        ASSERT_NE(m_port, 0);
        testsupport::NginxServer::Tls tls;
        tls.certificate = s_server.certificate;
        tls.key = s_server.key;
        m_nginx.useTls(tls);
        ASSERT_TRUE(m_nginx.start()) << m_nginx.error();
        setenv("http_proxy", m_proxy.url().c_str(), 1);
        setenv("https_proxy", m_proxy.url().c_str(), 1);
    }

    void TearDown() override
    {
        MeshdropLib_Finalize();
        W32SetInternetConnectedForTesting(-1);
        for (const char* name : {"http_proxy", "https_proxy", "no_proxy"})
            unsetenv(name);
    }

    void Initialize() { ASSERT_EQ(MeshdropLib_Initialize(m_window.Handle(), nullptr, nullptr), MESHDROPLIB_OK); }

    std::string Url(const std::string& name, const std::string& host = kOrigin) const
    {
        return "http://" + host + ":" + std::to_string(m_port) + "/" + name;
    }
    std::string SecureUrl(const std::string& name) const
    {
        return "https://" + std::string(kOrigin) + ":" + std::to_string(m_nginx.port()) + "/" + name;
    }

    MeshdropJobHandle StartJob(const std::vector<std::string>& urls, bool engine = false)
    {
        MeshdropJobHandle job = 0;
        if (engine) {
            EXPECT_EQ(MeshdropLib_SetEngineServiceId("joyvend_veilrune_tw"), MESHDROPLIB_OK);
        }
        EXPECT_EQ(MeshdropLib_CreateJob(&job, "TW", "joyvend_veilrune_tw"), MESHDROPLIB_OK);
        if (engine) {
            EXPECT_EQ(MeshdropLib_SetJobEngineFlag(job), MESHDROPLIB_OK);
        }
        for (const std::string& url : urls)
            EXPECT_EQ(MeshdropLib_AddFile(job, url.c_str(), kFolder, nullptr, 0xFFFFFFFF, 0xFFFFFFFF, 1),
                      MESHDROPLIB_OK);
        EXPECT_EQ(MeshdropLib_StartJob(job, 1), MESHDROPLIB_OK);
        return job;
    }

    void ExpectJobArrives(MeshdropJobHandle job, const std::vector<std::pair<std::string, const std::string*>>& files)
    {
        ASSERT_TRUE(PumpUntilOutcome(m_window, MESHDROPLIB_EVENT_JOB_FINISHED, MESHDROPLIB_EVENT_JOB_NOTICE));
        EXPECT_EQ(m_window.Count(MESHDROPLIB_EVENT_FILE_DONE), files.size());
        for (const auto& [name, bytes] : files)
            EXPECT_EQ(directtest::FileHash(Local(name)), directtest::Hash(*bytes)) << name;
        EXPECT_EQ(MeshdropLib_DeleteJob(job), MESHDROPLIB_OK);
    }

    // How many requests the proxy logged that contain `text`.
    size_t ProxyRequests(const std::string& text) const
    {
        const auto requests = m_proxy.requests();
        return static_cast<size_t>(std::count_if(requests.begin(), requests.end(), [&](const std::string& request) {
            return request.find(text) != std::string::npos;
        }));
    }

    std::vector<std::string> Log() const { return LibraryLog::Messages(m_log); }

    static std::string Local(const std::string& name) { return directtest::DrivePath("games/proxy/" + name); }

    static std::unique_ptr<testsupport::TestCertificates> s_certificates;
    static testsupport::ServerCertificate s_server;
    testsupport::TinyproxyServer m_proxy{{std::string("127.0.0.1 ") + kOrigin, "player", "s3cret"}};
    const std::string m_list = "http://origin.meshdrop.test/a.pak\r\n";
    const std::string m_a = testsupport::patternBytes(600'000, 21);
    const std::string m_b = testsupport::patternBytes(80'000, 22);
    testsupport::TempDir m_root{"meshdrop-proxy-root"};
    bool m_written = testsupport::writeFile(m_root.file("list.txt"), m_list) &&
                     testsupport::writeFile(m_root.file("a.pak"), m_a) &&
                     testsupport::writeFile(m_root.file("b.pak"), m_b);
    publisher::HttpFileServer m_files{publisher::ServerOptions{m_root.path()}};
    uint16_t m_port = 0;
    testsupport::NginxServer m_nginx{m_root.path()};
    TestClientWindow m_window;
    std::string m_log;
};

std::unique_ptr<testsupport::TestCertificates> ProxyFlowTest::s_certificates;
testsupport::ServerCertificate ProxyFlowTest::s_server;

} // namespace

TEST_F(ProxyFlowTest, FileListSizesAndAJobArriveThroughTheProxyOverHttpAndHttps)
{
    Initialize();
    ASSERT_EQ(MeshdropLib_FetchFileList(Url("list.txt").c_str()), MESHDROPLIB_OK);
    ASSERT_TRUE(PumpUntilOutcome(m_window, MESHDROPLIB_EVENT_FILE_LIST_DONE, MESHDROPLIB_EVENT_FILE_LIST_FAILED));
    uint64_t size = 0;
    ASSERT_EQ(MeshdropLib_GetFileListSize(&size), MESHDROPLIB_OK);
    std::string bytes(size, '\0');
    FileListBuffer record{bytes.data(), size};
    ASSERT_EQ(MeshdropLib_GetFileListData(&record), MESHDROPLIB_OK);
    EXPECT_EQ(bytes, m_list);

    ASSERT_EQ(MeshdropLib_AddFileSizeCheck(Url("a.pak").c_str()), MESHDROPLIB_OK);
    ASSERT_EQ(MeshdropLib_AddFileSizeCheck(SecureUrl("b.pak").c_str()), MESHDROPLIB_OK);
    ASSERT_EQ(MeshdropLib_StartFileSizeCheck(), MESHDROPLIB_OK);
    ASSERT_TRUE(PumpUntilOutcome(m_window, MESHDROPLIB_EVENT_SIZE_CHECK_DONE, MESHDROPLIB_EVENT_SIZE_CHECK_FAILED));
    uint64_t total = 0;
    EXPECT_EQ(MeshdropLib_GetFileSizeTotal(&total), MESHDROPLIB_OK);
    EXPECT_EQ(total, m_a.size() + m_b.size());

    ExpectJobArrives(StartJob({Url("a.pak"), SecureUrl("b.pak")}), {{"a.pak", &m_a}, {"b.pak", &m_b}});
    EXPECT_GE(ProxyRequests("GET " + Url("a.pak")), 2u); // the size check and the job
    EXPECT_GE(ProxyRequests("CONNECT " + std::string(kOrigin) + ":" + std::to_string(m_nginx.port())), 2u);
}

TEST_F(ProxyFlowTest, NoProxyMatchGoesDirectAndRefusedCredentialsAreNamedInTheLog)
{
    // The origin's address listed in no_proxy: the library goes there itself.
    setenv("no_proxy", "localhost, 127.0.0.1", 1);
    Initialize();
    ExpectJobArrives(StartJob({Url("a.pak", "127.0.0.1")}), {{"a.pak", &m_a}});
    EXPECT_EQ(ProxyRequests(":" + std::to_string(m_port)), 0u);

    // Refusals name the proxy: without credentials it answers a plain request
    // with 407; with wrong ones it refuses the CONNECT (tinyproxy says 401).
    // The environment changes only while the library's worker is down.
    MeshdropLib_Finalize();
    const std::string proxy = m_proxy.url(false);
    setenv("http_proxy", proxy.c_str(), 1);
    setenv("https_proxy", ("http://player:wrong@127.0.0.1:" + std::to_string(m_proxy.port())).c_str(), 1);
    Initialize();
    for (const std::string& url : {Url("b.pak"), SecureUrl("b.pak")}) {
        const MeshdropJobHandle job = StartJob({url});
        ASSERT_TRUE(m_window.PumpUntil(MESHDROPLIB_EVENT_JOB_NOTICE, m_window.Count(MESHDROPLIB_EVENT_JOB_NOTICE) + 1));
        EXPECT_EQ(PopNoticeCodes(job), (std::vector<uint32_t>{MESHDROPLIB_NOTICE_JOB_FAILED})) << url;
        MeshdropLib_DeleteJob(job);
    }
    const auto log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "[MeshdropLib] Proxy Refused(407) : " + proxy), 1);
    EXPECT_GE(std::count(log.begin(), log.end(),
                         "[MeshdropLib] Proxy Refused(401) : " + proxy + " -> " + kOrigin + ":" +
                             std::to_string(m_nginx.port())),
              1);
    EXPECT_FALSE(std::filesystem::exists(Local("b.pak")));
}

namespace {

// The engine update and the engine's own transfers, through the proxy.
class ProxyEnginePathTest : public ProxyFlowTest {
protected:
    void SetUp() override
    {
        ProxyFlowTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        publisher::UpdateOptions update;
        update.root = m_root.path();
        update.host = kOrigin;
        update.port = m_port;
        std::string error;
        ASSERT_TRUE(publisher::generateEngineUpdate(update, error)) << error;
        setenv("MESHDROP_UPDATE_LIST_URL", Url(publisher::kUpdateListPath + 1).c_str(), 1);
        setenv("MESHDROP_ENGINE_PORT", std::to_string(enginetest::FreePort()).c_str(), 1);
        setenv("MESHDROP_ENGINE_IDLE_EXIT", "30", 1);
    }

    void TearDown() override
    {
        ProxyFlowTest::TearDown();
        EXPECT_TRUE(installedengine::Stop());
        setenv("MESHDROP_UPDATE_LIST_URL", "http://127.0.0.1:1/", 1);
        setenv("MESHDROP_ENGINE_PORT", "1", 1);
    }
};

} // namespace

TEST_F(ProxyEnginePathTest, EngineUpdateAndTheEnginesJobGoThroughTheProxy)
{
    Initialize();
    ASSERT_TRUE(m_window.PumpUntil(MESHDROPLIB_EVENT_ENGINE_READY));
    // The update list and its signature, once each.
    EXPECT_EQ(ProxyRequests("GET " + Url(publisher::kUpdateListPath + 1) + " "), 1u);
    EXPECT_EQ(ProxyRequests("GET " + Url(publisher::kUpdateListPath + 1) + ".sig "), 1u);
    ExpectJobArrives(StartJob({Url("a.pak"), SecureUrl("b.pak")}, true), {{"a.pak", &m_a}, {"b.pak", &m_b}});
    const auto log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "[MeshdropLib] CPlatFormDownloader Begin"), 0);
    EXPECT_GE(ProxyRequests("GET " + Url("a.pak")), 1u);
    EXPECT_GE(ProxyRequests("CONNECT " + std::string(kOrigin)), 1u);
}
