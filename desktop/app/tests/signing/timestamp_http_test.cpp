// Time stamps end to end through a time-stamp authority faked on
// 127.0.0.1 (each request answered by `openssl ts -reply`): the token
// verifies with openssl ts, the signature still verifies with pdfsig and
// openssl cms, and an error status, a redirect or a hang fails the
// signing with nothing returned.
#include "signing/timestamp_http.h"

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "pdf/crypto/digest.h"
#include "pdf/error.h"
#include "session/command_error.h"
#include "sign/ber.h"
#include "sign/der.h"
#include "sign/software_signer.h"
#include "signing/sign_document.h"
#include "signing/signing_fixtures.h"
#include "support/signing_keys.h"
#include "support/test_support.h"

namespace quira::app::signing {
namespace {

namespace t = quira::testing;

// Listens on a loopback port the system picks and serves from a thread of its own for as long as
// the object lives. Each path behaves in one way, so a test picks the behaviour by the address it
// asks url for.
class FakeAuthority {
 public:
  FakeAuthority() {
    server_.Post("/tsa", [](const httplib::Request& req, httplib::Response& res) {
      const Bytes reply = t::openssl_ts_reply(as_bytes(req.body));
      res.set_content(std::string(reply.begin(), reply.end()), "application/timestamp-reply");
    });
    server_.Post("/error", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    // The target is the path that works, so a client that followed the redirect would get its
    // token; only an unfollowed one shows the 302.
    server_.Post("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/tsa"); });
    // Holds the reply back until the destructor sets stopping_, or for 20 seconds at most, far
    // past the client's 500 ms timeout.
    server_.Post("/hang", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      released_.wait_for(lock, std::chrono::seconds(20), [this] { return stopping_; });
      res.status = 200;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeAuthority() {
    {
      // The flag changes under the mutex so that a waiting handler can't miss it, and the lock
      // ends before the join, as that handler needs the mutex to wake.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool stopping_ = false;
};

// The last signature's CMS, the signed content, the SignerInfo's
// signature value and its time-stamp token.
struct Parts {
  Bytes cms, content, signature, token;
};
// Expects a well-formed signed file whose SignedData has certificates and no CRLs, as the fields
// are taken by position and not checked.
Parts parts_of(const Bytes& file) {
  const std::string s = text_of(file);
  // rfind takes the last signature in the file; adding 10 to the start of the match lands on the <
  // itself, which the loop then steps past.
  const std::size_t open = s.rfind("/Contents <") + 10;
  const std::size_t close = s.find('>', open);
  Parts p;
  for (std::size_t i = open + 1; i + 1 < close; i += 2)
    p.cms.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  // The hex string may be padded past the end of the CMS, so the bytes are cut to the length the
  // outer element states.
  p.cms.resize(cms::read_tlv_ber(p.cms)->total_length());
  // The signed bytes are the file without the hex string and its angle brackets, hence up to open
  // and again from close + 1.
  p.content = Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(open));
  p.content.insert(p.content.end(), file.begin() + static_cast<std::ptrdiff_t>(close + 1), file.end());
  const auto content_info = cms::read_tlv_ber(p.cms);
  const auto signed_data = cms::read_tlv_ber(cms::children(content_info->content)[1].content);
  // Index 4 is signerInfos, after version, digest algorithms, content and certificates; its first
  // entry is the signer.
  const auto signer_info = cms::children(cms::children(cms::children(signed_data->content)[4].content)[0].content);
  p.signature.assign(signer_info[5].content.begin(), signer_info[5].content.end());
  // In a SignerInfo, element 5 is the signature value and 6, when there, the unsigned attributes;
  // the token is the first value of the first of them.
  if (signer_info.size() > 6) {
    const auto attribute = cms::children(signer_info[6].content)[0];
    const auto token = cms::children(cms::children(attribute.content)[1].content)[0];
    p.token.assign(token.encoded.begin(), token.encoded.end());
  }
  return p;
}

std::string run(const std::string& command) {
  const auto result = t::run_command(command);
  EXPECT_EQ(result.exit_code, 0) << command << "\n" << result.output;
  return result.output;
}

TEST(TimestampHttp, SignedFilesCarryATokenThatOpensslVerifies) {
  const auto& keys = t::signing_keys();
  const auto& tsa = t::timestamp_authority();
  FakeAuthority authority;
  const cms::TimestampTransport transport = HttpTimestampTransport(authority.url("/tsa"));
  quira::signing::SoftwareSigner signer =
      quira::signing::SoftwareSigner::from_pkcs12(t::read_bytes(keys.rsa.pfx), t::kPfxPassword);
  const Bytes signed_file =
      sign_document(one_page_document(), "Ann", "", "",
                    std::vector<signatures::SignaturePlacement>{{0, {72, 72, 272, 132}}}, signer,
                    system_clock(), &transport);
  const Parts p = parts_of(signed_file);
  ASSERT_FALSE(p.token.empty());

  t::TempDir dir;
  t::write_file(dir.file("signed.pdf"), text_of(signed_file));
  t::write_file(dir.file("token.der"), text_of(p.token));
  t::write_file(dir.file("sig.der"), text_of(p.cms));
  t::write_file(dir.file("content.bin"), text_of(p.content));
  // The token vouches for the signature value, not for the document, so the digest is taken over
  // p.signature.
  const std::string digest = cms::hex_upper(crypto::sha256(p.signature));
  EXPECT_NE(run("openssl ts -verify -digest " + digest + " -token_in -in '" + dir.file("token.der").string() +
                "' -CAfile '" + tsa.cert_pem.string() + "'")
                .find("Verification: OK"),
            std::string::npos);
  // The signature is detached, so the content is handed over separately, and -binary keeps openssl
  // from changing its line ends.
  EXPECT_NE(run("openssl cms -verify -binary -inform DER -in '" + dir.file("sig.der").string() + "' -content '" +
                dir.file("content.bin").string() + "' -CAfile '" + keys.rsa.cert_pem.string() +
                "' -purpose any -out /dev/null")
                .find("Verification successful"),
            std::string::npos);
  ASSERT_TRUE(t::require_program("pdfsig"));
  EXPECT_NE(t::run_command("pdfsig -nocert -no-ocsp '" + dir.file("signed.pdf").string() + "'")
                .output.find("Signature is Valid."),
            std::string::npos);
}

TEST(TimestampHttp, AuthorityFailuresFailTheSigning) {
  const auto& keys = t::signing_keys();
  FakeAuthority authority;
  const struct {
    std::string path;
    std::string message_start;
  } cases[] = {{"/error", "Signing failed: Time-stamp authority answered HTTP 500"},
               {"/redirect", "Signing failed: Time-stamp authority answered HTTP 302"},
               {"/hang", "Signing failed: Time-stamp request failed: "}};
  for (const auto& c : cases) {
    const cms::TimestampTransport transport =
        HttpTimestampTransport(authority.url(c.path), std::chrono::milliseconds(500));
    quira::signing::SoftwareSigner signer =
        quira::signing::SoftwareSigner::from_pkcs12(t::read_bytes(keys.rsa.pfx), t::kPfxPassword);
    // Getting past the call is itself the failure, since no file may come back without its time
    // stamp.
    try {
      sign_document(one_page_document(), "Ann", "", "", {}, signer, system_clock(), &transport);
      ADD_FAILURE() << c.path;
    } catch (const CommandError& e) {
      // rfind from position 0 matches only at the start, so what follows the prefix, such as the
      // cause of a timeout, may vary.
      EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << c.path << ": " << e.what();
    }
  }
}

TEST(TimestampHttp, OnlyHttpsOrLoopbackAddresses) {
  const struct {
    const char* url;
    // Plain http passes for loopback in its three spellings; other schemes fail even for
    // 127.0.0.1.
    bool accepted;
  } cases[] = {{"https://tsa.example.org/stamp", true}, {"http://127.0.0.1:8080/tsa", true},
               {"http://localhost/tsa", true},           {"http://[::1]:9/tsa", true},
               {"http://tsa.example.org/stamp", false},  {"ftp://127.0.0.1/tsa", false},
               {"file:///etc/passwd", false},            {"not a url", false}};
  for (const auto& c : cases) {
    bool accepted = true;
    try {
      // The constructor itself must refuse an address, before any signing starts.
      HttpTimestampTransport transport(c.url);
    } catch (const CommandError& e) {
      accepted = false;
      EXPECT_EQ(std::string(e.what()),
                std::string("Time-stamp authority address must be https, or http on this computer: ") + c.url);
    }
    EXPECT_EQ(accepted, c.accepted) << c.url;
  }
}

}  // namespace
}  // namespace quira::app::signing
