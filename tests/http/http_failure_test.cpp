// The one user sentence for each kind of failed HTTP exchange.
#include "http/http_failure.hpp"

#include <gtest/gtest.h>
#include <netdb.h>

#include "http/public_address.hpp"
#include "support/plain_sentence.hpp"

namespace fw {
namespace {

TEST(HttpFailureSentence, EachKindSaysWhatHappened) {
  using Kind = HttpFailure::Kind;
  const std::string url = "https://user:pw@data.example:8443/f.csv?sig=secret";
  struct Case {
    HttpFailure failure;
    std::string expected;
  };
  HttpFailure timeout_while_connecting{Kind::Request, true, true};
  timeout_while_connecting.causes = {"dns error"};
  HttpFailure dns{Kind::Request, false, true};
  dns.causes = {"dns error: failed to lookup address information"};
  HttpFailure refused{Kind::Request, false, true};
  refused.url = "https://data.example:8443/f.csv";
  HttpFailure builder{Kind::Builder};
  builder.causes = {"a header value holds a line break or another control character"};
  HttpFailure redirect_loop{Kind::Redirect};
  redirect_loop.causes = {"there were more than 10 redirects, so they probably go round in a loop"};
  HttpFailure dropped{Kind::Body};
  dropped.causes = {"transfer closed with 10 bytes remaining to read"};
  HttpFailure certificate{Kind::Request, false, true, true};
  certificate.causes = {"SSL certificate problem: self-signed certificate"};
  HttpFailure status{Kind::Status};
  status.status = 404;
  status.reason = "Not Found";
  status.url = url;
  const Case cases[] = {
      {timeout_while_connecting,
       "Timed out waiting for data.example:8443. The host may be slow or unreachable \u2014 check your connection "
       "and try again. (error sending request)"},
      {dns,
       "Could not find data.example:8443. Either there is no network connection, or that host name does not "
       "resolve \u2014 check both. (error sending request)"},
      {refused,
       "Could not connect to data.example:8443. The host refused the connection, or there is no route to it. (error "
       "sending request for url (https://data.example:8443/f.csv))"},
      {HttpFailure{Kind::Request}, "That URL could not be requested: error sending request"},
      {HttpFailure{Kind::Decode},
       "The response from data.example:8443 could not be read: error decoding response body"},
      {status,
       "Request to data.example:8443 failed: HTTP status client error (404 Not Found) for url "
       "(https://data.example:8443/f.csv?sig=secret)"},
      {HttpFailure{Kind::Redirect},
       "The request to data.example:8443 was redirected, and the redirect was not followed: error following "
       "redirect."},
      {builder,
       "The request to data.example:8443 was not sent: a header value holds a line break or another control "
       "character."},
      {redirect_loop,
       "The request to data.example:8443 was redirected, and the redirect was not followed: there were more than 10 "
       "redirects, so they probably go round in a loop."},
      {dropped,
       "The connection to data.example:8443 was dropped before the whole answer arrived (transfer closed with 10 "
       "bytes remaining to read). Try again."},
      {certificate,
       "The certificate of data.example:8443 is not trusted, so no connection was made (SSL certificate problem: "
       "self-signed certificate). Check the address; if it is right, the certificate has expired, names another "
       "host, or comes from an authority this computer does not trust."},
  };
  for (const auto& c : cases) {
    std::string sentence = describe_http_error(c.failure, url);
    EXPECT_EQ(sentence, c.expected);
    EXPECT_EQ(sentence.find("user:pw"), std::string::npos);
  }
}

// The resolver's failures are reasons of our own; callers put them after
// "Cannot find {host}: ".
TEST(ResolverFailure, EachCodeIsAReasonOfOurOwn) {
  const std::string unknown = "no address is known for that name. Check how it is spelled.";
  const std::string unanswered = "the name server did not answer. Check the network connection and try again.";
  const std::string other = "the name could not be looked up. Check the network connection and try again.";
  struct Case {
    int code;
    std::string reason;
  } cases[] = {{EAI_NONAME, unknown}, {EAI_FAIL, unknown},   {EAI_AGAIN, unanswered},
               {EAI_SERVICE, other},  {EAI_FAMILY, other},   {EAI_SYSTEM, other},
               {EAI_OVERFLOW, other}, {EAI_BADFLAGS, other}, {EAI_SOCKTYPE, other}};
  for (const auto& c : cases) {
    EXPECT_EQ(http::resolver_failure_text(c.code), c.reason) << c.code;
    EXPECT_TRUE(test::is_plain_sentence(http::resolver_failure_text(c.code)));
  }
}

}  // namespace
}  // namespace fw
