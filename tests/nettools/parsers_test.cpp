// The pure pieces of the network tools: text forms, the parsers of system
// files and program output, the DNS message codec, and the address rules of
// the SMTP and kubectl helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "nettools/connectivity_check.hpp"
#include "nettools/der.hpp"
#include "nettools/device_info.hpp"
#include "nettools/dns_codec.hpp"
#include "nettools/kubectl.hpp"
#include "nettools/linux/proc_info.hpp"
#include "nettools/network_activity.hpp"
#include "nettools/pem.hpp"
#include "nettools/smtp_test.hpp"
#include "nettools/text.hpp"
#include "nettools/tls.hpp"

namespace fw::nettools {
namespace {

// The decoder refuses anything the encoder could not have written, so a decoded text has just one
// spelling. The encoder pads the last group to four characters: "foob" is one full group and one
// byte over, hence "Zm9v" and "Yg==".
TEST(Text, Base64IsStrictAboutPaddingAndWhiteSpace) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
  // The bits 11111111 11111110 split into sixes as 63, 63 and 56 (the last filled up with zeros),
  // which are '/', '/' and '4' in the standard alphabet.
  EXPECT_EQ(base64_encode("\xff\xfe"), "//4=");
  // In "Zm9vYh==" the 'h' is 33, binary 100001: its upper two bits finish the byte 'b' and the
  // lower four, 0001, belong to no byte. 'g' is 32 and leaves four zeros, so "Zm9vYg==" passes.
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"Zm9vYmFy", "foobar"},       {"Zm9vYg==", "foob"}, {"", ""}, {"Zm9vYg", std::nullopt},  // padding required
      {"Zm9v\nYmFy", std::nullopt},                                                            // no line breaks
      {"Zm9v YmFy", std::nullopt},                                                             // no spaces
      {"Zm=vYmFy", std::nullopt},                                                              // padding inside
      {"Zm9vYh==", std::nullopt},  // stray bits after the last byte
      {"Zm9v-_==", std::nullopt},  // URL-safe alphabet is not standard
  };
  for (const auto& c : cases) EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
}

TEST(Text, LossyUtf8ReplacesEachBrokenSequenceOnce) {
  EXPECT_EQ(utf8_lossy("abc"), "abc");
  // The literal is split because 'b' is a hex digit and would otherwise be read as part of the
  // \xff escape.
  EXPECT_EQ(utf8_lossy("a\xff"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // E2 82 is a valid beginning of a three-byte character, so the two bytes count as one broken
  // sequence.
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");                              // cut short: one replacement
  EXPECT_EQ(utf8_lossy("\xE2\x82\xAC"), "\xE2\x82\xAC");                          // €
  // After ED, UTF-8 admits only 80 to 9F as second byte. A0 therefore cannot continue it, and ED,
  // A0 and 80 are each broken on their own: three replacements.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  // C0 80 is an overlong, two-byte spelling of U+0000, which UTF-8 forbids.
  EXPECT_FALSE(is_utf8("\xC0\x80"));
}

TEST(Text, HexFormsAndShortestNumbers) {
  // The explicit length keeps the leading zero byte, at which a plain C string would end.
  EXPECT_EQ(upper_hex(std::string("\x00\x8f\xa1", 3)), "008FA1");
  EXPECT_EQ(colon_hex("\x01\xab"), "01:AB");
  EXPECT_EQ(lower_colon_hex("\x01\xab"), "01:ab");
  EXPECT_EQ(upper_hex(""), "");
  EXPECT_EQ(shortest_double(0.0), "0");
  EXPECT_EQ(shortest_double(20.0), "20");
  // The text has just the digits needed to read the same double back. The order of operations
  // matters: 1.0 / 3 * 100 rounds to a neighbour of 100.0 / 3, and the latter would print as
  // 33.333333333333336.
  EXPECT_EQ(shortest_double(static_cast<double>(3 - 2) / 3 * 100.0), "33.33333333333333");
}

TEST(Der, LengthFormsAndRefusals) {
  // A SEQUENCE of three content bytes, holding the INTEGER 5. The reader moves the view it is
  // given past the element, which is why the view is empty afterwards.
  std::string_view in("\x30\x03\x02\x01\x05", 5);
  auto seq = der::read(in);
  ASSERT_TRUE(seq);
  EXPECT_EQ(seq->tag, der::kSequence);
  EXPECT_EQ(seq->content.size(), 3u);
  EXPECT_TRUE(in.empty());
  // 81 02 says that one length byte follows and that the length is 2. The short form 02 would have
  // been enough here, but the reader accepts the longer one.
  std::string long_form = std::string("\x04\x81\x02", 3) + "ab";
  std::string_view l(long_form);
  EXPECT_EQ(der::read(l)->content, "ab");
  // Refused in turn: the indefinite length 80, a length spread over five bytes (though its value
  // is only 1), a length of 5 with three bytes present, and a tag with no length at all.
  for (std::string bad : {std::string("\x30\x80\x00\x00", 4), std::string("\x04\x85\x00\x00\x00\x00\x01\x41", 8),
                          std::string("\x04\x05"
                                      "abc",
                                      5),
                          std::string("\x04", 1)}) {
    std::string_view b(bad);
    EXPECT_FALSE(der::read(b)) << upper_hex(bad);
  }
  // The first byte packs two numbers: 2A is 42 = 1 * 40 + 2. Later numbers come in groups of seven
  // bits, the high bit meaning that more follow: 86 48 is 6 * 128 + 72 = 840, and CE 3D is 78 *
  // 128 + 61 = 10045.
  EXPECT_EQ(der::oid_text(std::string_view("\x2A\x86\x48\xCE\x3D\x02\x01", 7)), "1.2.840.10045.2.1");
  EXPECT_EQ(der::oid_text(""), "");
  // 86 has its high bit set but nothing follows, so the number is unfinished. That is a failure,
  // unlike the empty input above, which gives an empty text.
  EXPECT_FALSE(der::oid_text("\x86"));
}

TEST(Pem, FirstBlockAndItsFailures) {
  // Text before the first header is skipped, the label may be other than CERTIFICATE, and the
  // second block is ignored. Line ends and trailing spaces are removed before decoding, since
  // base64_decode itself refuses white space.
  auto ok = read_first_pem(
      "junk before\n-----BEGIN TRUSTED CERTIFICATE-----\nZm9v\nYmFy  \n-----END TRUSTED CERTIFICATE-----\n"
      "-----BEGIN OTHER-----\nAAAA\n-----END OTHER-----\n");
  ASSERT_TRUE(ok) << ok.message();
  EXPECT_EQ(ok->label, "TRUSTED CERTIFICATE");
  EXPECT_EQ(ok->der, "foobar");
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"MIIB", "MissingHeader"},
      {"-----BEGIN CERTIFICATE\nZm9v\n-----END CERTIFICATE-----", "InvalidHeader"},
      {"-----BEGIN CERTIFICATE-----\nZm9v\n", "IncompletePEM"},
      {"-----BEGIN CERTIFICATE-----\nZm9v!\n-----END CERTIFICATE-----", "Base64DecodeError"},
  };
  // Callers can tell the failures apart only by the message, so the exact words are compared.
  for (const auto& c : cases) {
    auto r = read_first_pem(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.message(), c.error);
  }
}

// A body longer than the pieces the reader decodes at a time: the bytes come
// out whole however its lines fall on the pieces' edges, and padding or a cut
// group anywhere fails as it would in the joined body.
TEST(Pem, LongBodiesDecodeAcrossPieces) {
  std::string bytes;
  // Bytes computed from the index are the same in each run, and varied enough that a lost or
  // swapped stretch shows in the comparison.
  for (size_t i = 0; i < 200'000; ++i) bytes.push_back(static_cast<char>((i * 2654435761u) >> 13));
  const std::string b64 = base64_encode(bytes);
  // Wraps the body at `width` characters; the last line may be shorter, and a width beyond the
  // body's length gives a single line.
  auto block = [](std::string_view body, size_t width) {
    std::string text = "-----BEGIN CERTIFICATE-----\n";
    for (size_t at = 0; at < body.size(); at += width) text.append(body.substr(at, width)).append("\n");
    return text + "-----END CERTIFICATE-----\n";
  };
  // 65535 and 65537 are not multiples of four, so their line breaks cut through a base64 group:
  // the line after 65535 characters begins with the last character of the group that started at
  // 65532.
  for (size_t width : {64u, 76u, 65535u, 65537u, 1'000'000u}) {
    auto r = read_first_pem(block(b64, width));
    ASSERT_TRUE(r) << width << ": " << r.message();
    EXPECT_EQ(r->der, bytes) << width;
  }
  // "Zm8=" decodes alone; within a longer body it ends the data too early.
  const std::string padded_early = b64.substr(0, 65532) + "Zm8=" + b64.substr(65536);
  // Both replacements start at a multiple of four and swap four characters for four, so the
  // padding is a well-formed group and its position is the only thing wrong.
  const std::string padded_late = b64.substr(0, 70000) + "Zm8=" + b64.substr(70004);
  // The third body lacks its final character, which leaves a group of three; the fourth has a
  // foreign character right at offset 65536.
  for (const std::string& body :
       {padded_early, padded_late, b64.substr(0, b64.size() - 1), b64.substr(0, 65536) + "!" + b64.substr(65537)}) {
    auto r = read_first_pem(block(body, 64));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.message(), "Base64DecodeError");
  }
}

TEST(NettopParser, LinesAsTheMacProgramPrintsThem) {
  const std::string out =
      ",bytes_in,bytes_out,\n"
      "mailer.412,1500,300,\n"
      "com.example.agent.77,10,20\n"
      "idle.9,0,0,\n"
      "nodot,5,5,\n"
      "bad.x1,5,5,\n"
      "spaced.5, 42 ,\t7\t,\n"
      "unit.6,5 KiB,1,\n"
      "two.7,5\n"
      "plus.8,+3,+4\r\n"
      "neg.10,-3,4\n"
      "\xff"
      "bytes.11,1,2\n";
  auto rows = parse_nettop_output(out);
  // Dropped are the heading, the idle program with both counters at zero, the name without a dot,
  // the pid that is no number, the counter with a unit, the line with one counter, and the
  // negative counter.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].pid, 412u);
  EXPECT_EQ(rows[0].app, "mailer");
  EXPECT_EQ(rows[0].bytes_in, 1500u);
  EXPECT_EQ(rows[0].bytes_out, 300u);
  // The pid is what follows the last dot, so dots within the program's name stay in it.
  EXPECT_EQ(rows[1].app, "com.example.agent");
  EXPECT_EQ(rows[1].pid, 77u);
  EXPECT_EQ(rows[2].app, "spaced");
  // Spaces and tabs around a counter are trimmed; " 42 " is read as 42.
  EXPECT_EQ(rows[2].bytes_in, 42u);
  EXPECT_EQ(rows[3].app, "plus");
  EXPECT_EQ(rows[3].bytes_out, 4u);
  // A name that is not UTF-8 is kept, with its broken byte replaced, rather than dropped with its
  // counters.
  EXPECT_EQ(rows[4].app,
            "\xEF\xBF\xBD"
            "bytes");
}

TEST(InterfaceCounters, ProcNetDevAndOrder) {
  const std::string text =
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier "
      "compressed\n"
      "    lo:    1000      10    0    0    0     0          0         0      500      10    0    0    0     0       0 "
      "         0\n"
      "  eth0:    2000      20    0    0    0     0          0         0        0       0    0    0    0     0       0 "
      "         0\n"
      " dummy:       0       0    0    0    0     0          0         0        0       0    0    0    0     0       0 "
      "         0\n"
      "  wlan:     750       1    0    0    0     0          0         0      750       1    0    0    0     0       0 "
      "         0\n";
  // Order is by received plus transmitted bytes, the first and ninth numbers after the colon: eth0
  // has 2000 + 0, lo 1000 + 500 and wlan 750 + 750. The dummy interface has no traffic and is left
  // out.
  auto ordered = order_counters(parse_proc_net_dev(text));
  ASSERT_EQ(ordered.size(), 3u);
  EXPECT_EQ(ordered[0].name, "eth0");  // 2,000 beats 1,500
  EXPECT_EQ(ordered[1].name, "lo");
  EXPECT_EQ(ordered[1].transmitted, 500u);
  EXPECT_EQ(ordered[2].name, "wlan");  // equal sums keep their order
}

TEST(SystemFiles, ResolvConfOsReleaseMeminfoCpuinfo) {
  // A nameserver line without an address is passed over, and the first one with an address wins.
  // The trailing comment is cut off and port 53 is added.
  EXPECT_EQ(parse_resolv_conf("# comment\nnameserver\nnameserver   192.168.1.1  # x\nnameserver 10.0.0.1\n"),
            "192.168.1.1:53");
  // The port is appended to an IPv6 address without brackets, so code that splits this text must
  // do so at the last colon.
  EXPECT_EQ(parse_resolv_conf("search lan\r\nnameserver ::1\r\n"), "::1:53");
  EXPECT_EQ(parse_resolv_conf(" nameserver 1.2.3.4\n"), std::nullopt);  // must start the line
  EXPECT_EQ(parse_resolv_conf(""), std::nullopt);

  // Double and single quotes around a value are removed, bare values are taken as they are, and
  // comment lines are skipped.
  auto rel =
      sys::parse_os_release("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n# c\nID=debian\nPRETTY_NAME='Deb 12'\n");
  EXPECT_EQ(rel["NAME"], "Debian GNU/Linux");
  EXPECT_EQ(rel["VERSION_ID"], "12");
  EXPECT_EQ(rel["ID"], "debian");
  EXPECT_EQ(rel["PRETTY_NAME"], "Deb 12");
  // Only the enclosing quotes go: the apostrophe inside the double quotes stays. An empty name
  // counts as none, as the next check shows.
  EXPECT_EQ(pretty_host_name("PRETTY_HOSTNAME=\"Ana's laptop\"\n"), "Ana's laptop");
  EXPECT_EQ(pretty_host_name("PRETTY_HOSTNAME=\n"), std::nullopt);

  auto mem = sys::parse_meminfo(
      "MemTotal: 1000 kB\nMemFree: 100 kB\nMemAvailable: 400 kB\nSwapTotal: 50 kB\nSwapFree: 20 kB\n");
  // The file's kB are units of 1024 bytes: 1000 * 1024 = 1,024,000 and 400 * 1024 = 409,600.
  EXPECT_EQ(mem.total, 1'024'000u);
  EXPECT_EQ(mem.available, 409'600u);
  EXPECT_EQ(mem.swap_total - mem.swap_free, 30u * 1024);

  // Each processor entry adds to the count, while the brand is taken from the first one.
  auto cpus = sys::parse_cpuinfo("processor\t: 0\nmodel name\t: Brand X\n\nprocessor\t: 1\nmodel name\t: Brand Y\n");
  EXPECT_EQ(cpus.count, 2u);
  EXPECT_EQ(cpus.brand, "Brand X");
}

TEST(SystemInfo, AddressChoiceAndTopLists) {
  // Loopback addresses are dropped, and once an IPv4 address remains the IPv6 ones are left out.
  // Order and duplicates are kept.
  EXPECT_EQ(pick_ip_addresses({"127.0.0.1", "::1", "10.0.0.2", "fe80::1", "10.0.0.2"}),
            (std::vector<std::string>{"10.0.0.2", "10.0.0.2"}));
  // With no IPv4 address but loopback, the IPv6 ones are given instead, link-local included.
  EXPECT_EQ(pick_ip_addresses({"127.0.0.1", "::1", "fe80::1", "2001:db8::5"}),
            (std::vector<std::string>{"fe80::1", "2001:db8::5"}));
  EXPECT_TRUE(pick_ip_addresses({"127.0.0.5", "::1"}).empty());

  // The fields are pid, name, CPU and memory. The NaN is there for the sorting: it compares false
  // with every number, so a bare comparison of the doubles would not be the strict weak order that
  // the standard sorts require. Process 4 must be counted but must not push a real value out of
  // the CPU list.
  std::vector<ProcessUsage> ps = {{1, "a", 5, 10}, {2, "b", 9, 30}, {3, "c", 5, 20}, {4, "d", NAN, 5}};
  SystemUsage u;
  fill_top_lists(u, ps, 3);
  EXPECT_EQ(u.process_count, 4u);
  ASSERT_EQ(u.top_cpu.size(), 3u);
  EXPECT_EQ(u.top_cpu[0].pid, 2u);
  EXPECT_EQ(u.top_cpu[1].pid, 1u);  // equal CPU keeps the source's order
  EXPECT_EQ(u.top_cpu[2].pid, 3u);
  EXPECT_EQ(u.top_memory[0].pid, 2u);
  EXPECT_EQ(u.top_memory[1].pid, 3u);
  // A limit above the number of processes gives a shorter list, not filler entries.
  SystemUsage few;
  fill_top_lists(few, {{7, "x", 1, 1}}, 10);
  EXPECT_EQ(few.top_cpu.size(), 1u);
  EXPECT_EQ(few.top_memory.size(), 1u);
}

TEST(DnsCodec, QueryBytes) {
  auto q = dns::build_query(0xBEEF, "example.com", 15);
  ASSERT_TRUE(q) << q.message();
  // The header holds the id BEEF, the flags 0120 (recursion desired and authentic data), one
  // question and one additional record. After the name come type 15 and class 1. The last eleven
  // bytes are that additional record, an OPT with the root name, type 41 and a UDP payload size of
  // 4096.
  const std::string expected = std::string("\xBE\xEF\x01\x20\x00\x01\x00\x00\x00\x00\x00\x01", 12) +
                               std::string(
                                   "\x07"
                                   "example"
                                   "\x03"
                                   "com"
                                   "\x00",
                                   13) +
                               std::string("\x00\x0F\x00\x01", 4) +
                               std::string("\x00\x00\x29\x10\x00\x00\x00\x00\x00\x00\x00", 11);
  EXPECT_EQ(upper_hex(*q), upper_hex(expected));
  // A trailing dot is accepted, while an empty label inside the name and a label of 64 bytes, one
  // over the DNS limit of 63, are refused.
  EXPECT_TRUE(dns::build_query(1, "example.com.", 1));
  EXPECT_FALSE(dns::build_query(1, "a..b", 1));
  EXPECT_FALSE(dns::build_query(1, std::string(64, 'a') + ".com", 1));
  auto idn = dns::encode_name(
      "b\xC3\xBC"
      "cher.example");
  ASSERT_TRUE(idn) << idn.message();
  // Byte 0 is the label's length, so the comparison starts at 1.
  EXPECT_EQ(idn->substr(1, 11), "xn--bcher-k");
}

// DNS numbers are big-endian. The braces build the string from two characters, so a zero byte is
// kept.
std::string u16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
std::string u32(uint32_t v) { return u16(static_cast<uint16_t>(v >> 16)) + u16(static_cast<uint16_t>(v)); }

TEST(DnsCodec, AnswersWithCompressionRenderAsPresentationLines) {
  // The flags 8180 mark a response with recursion desired and available and no error. The 5 must
  // match the number of records appended below.
  std::string m = u16(7) + u16(0x8180) + u16(1) + u16(5) + u16(0) + u16(0);
  const size_t qname_at = m.size();
  m += *dns::encode_name("example.com") + u16(1) + u16(1);
  // A compression pointer is C0 and an offset from the start of the message. The question's name
  // starts right after the header, at 12, so this is C0 0C; a single low byte is enough for
  // offsets up to 255.
  const std::string ptr = std::string("\xC0", 1) + static_cast<char>(qname_at);
  // The record's length field is computed from `rdata`, so a case can change its data without a
  // second edit.
  auto rr = [&](std::string owner, uint16_t type, uint32_t ttl, std::string rdata) {
    return owner + u16(type) + u16(1) + u32(ttl) + u16(static_cast<uint16_t>(rdata.size())) + rdata;
  };
  // The target is the label "www" followed by the pointer, so names inside record data must be
  // expanded against the whole message, not just the record.
  m += rr(ptr, 5, 60, std::string("\x03www", 4) + ptr);
  m += rr(ptr, 1, 300, std::string("\x5D\xB8\xD8\x22", 4));
  m += rr(ptr, 15, 3600, u16(10) + std::string("\x04mail", 5) + ptr);
  // Two strings, each with its own length byte: "hello", and two bytes that are not UTF-8. The
  // second is rendered as the bare word invalid, without quotes.
  m += rr(ptr, 16, 5, std::string("\x05hello\x02\xff\xfe", 9));
  m += rr(*dns::encode_name("xn--bcher-kva.example"), 28, 7,
          std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x01");
  auto r = dns::parse_response(m);
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(r->id, 7);
  ASSERT_EQ(r->answers.size(), 5u);
  std::vector<std::string> lines;
  for (const auto& a : r->answers) lines.push_back(dns::render_record(a));
  EXPECT_EQ(lines[0], "example.com.           60 IN   CNAME  www.example.com.\n");
  EXPECT_EQ(lines[1], "example.com.          300 IN   A      93.184.216.34\n");
  EXPECT_EQ(lines[2], "example.com.         3600 IN   MX     10 mail.example.com.\n");
  EXPECT_EQ(lines[3], "example.com.            5 IN   TXT    \"hello\" invalid\n");
  // The ASCII form of the owner name is turned back into its Unicode spelling for display.
  EXPECT_EQ(lines[4],
            "b\xC3\xBC"
            "cher.example.         7 IN   AAAA   2001:db8::1\n");

  // Cut short, a pointer loop, and a query instead of a response.
  EXPECT_FALSE(dns::parse_response(m.substr(0, m.size() - 3)));
  // The answer's owner name sits at offset 12, right after the header, and C0 0C points to offset
  // 12: the name refers to itself.
  std::string loop = u16(1) + u16(0x8180) + u16(0) + u16(1) + u16(0) + u16(0) + std::string("\xC0\x0C", 2) + u16(1);
  EXPECT_FALSE(dns::parse_response(loop));
  // The flags 0100 lack the top bit, 8000, which marks a response.
  EXPECT_FALSE(dns::parse_response(u16(1) + u16(0x0100) + u16(0) + u16(0) + u16(0) + u16(0)));
}

TEST(SmtpAddresses, ValidatorParserAndReplyLines) {
  for (const char* good :
       {"a@b.example", "first.last+tag@sub.example.org", "\"odd name\"@example.com", "x@[192.0.2.1]"})
    EXPECT_TRUE(valid_email_address(good)) << good;
  // The last case matters for the message headers: a line break inside an address would begin a
  // header line of its own.
  for (const char* bad : {"", "plain", "@example.com", "a@", " a@b.example", "a@b.example ", "a..b@c.example",
                          "a@-b.example", "a@b..example", "a b@c.example", "a@b.example\r\nBcc: x@y.example"})
    EXPECT_FALSE(valid_email_address(bad)) << bad;
  auto m = parse_mailbox("Ana <ana@example.com>");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->name, "Ana");
  EXPECT_EQ(m->address, "ana@example.com");

  // The blank entry is skipped, so three entries give two mailboxes. A single wrong entry fails
  // the whole list, and the message names it.
  auto list = parse_mailbox_list({"a@b.example", "  ", "c@d.example"});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
  auto bad = parse_mailbox_list({"a@b.example", "nobody"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.message(), "Invalid email address: nobody");

  EXPECT_EQ(message_id_line({"2.0.0 Ok", "queued as id=ABC123"}), "queued as id=ABC123");
  // The lines are tried in order and the first that fits is returned whole, even when a later one
  // fits too.
  EXPECT_EQ(message_id_line({"Ok <Message-ID: x>", "id=1"}), "Ok <Message-ID: x>");
  EXPECT_EQ(message_id_line({"message-id: lower case"}), std::nullopt);
  EXPECT_EQ(message_id_line({}), std::nullopt);
}

TEST(SmtpMessage, HeadersCannotBeInjectedAndBccStaysOut) {
  Mailbox from{std::nullopt, "from@example.com"};
  // The arguments are sender, To, Cc, subject, plain text and optional HTML. CR and LF in the
  // subject each become a space, hence the two spaces looked for below.
  std::string m = build_message(from, {{std::nullopt, "to@example.com"}}, {}, "Hi\r\nBcc: evil@example.com",
                                "line\n.\nend", std::nullopt);
  EXPECT_EQ(m.find("\r\nBcc:"), std::string::npos);
  EXPECT_NE(m.find("Subject: Hi  Bcc: evil@example.com\r\n"), std::string::npos);
  // Line feeds become CRLF and the body gets a final one. The line with a single dot is unchanged
  // here, although in an SMTP transfer such a line ends the data.
  EXPECT_NE(m.find("\r\n\r\nline\r\n.\r\nend\r\n"), std::string::npos);
  EXPECT_EQ(m.find("Content-Type"), std::string::npos);  // a plain ASCII body has no type header

  std::string html = build_message(from, {{std::nullopt, "to@example.com"}}, {{std::nullopt, "cc@example.com"}},
                                   "Gr\xC3\xBC\xC3\x9F"
                                   "e",
                                   "plain", std::string("<b>bold</b>"));
  EXPECT_NE(html.find("Cc: cc@example.com\r\n"), std::string::npos);
  EXPECT_NE(html.find("Subject: =?utf-8?b?"), std::string::npos);
  size_t plain_at = html.find("Content-Type: text/plain; charset=utf-8");
  size_t html_at = html.find("Content-Type: text/html; charset=utf-8");
  ASSERT_NE(plain_at, std::string::npos);
  ASSERT_NE(html_at, std::string::npos);
  // In multipart/alternative the preferred form comes last, so the HTML part has to follow the
  // plain one or mail programs would favour the plain text.
  EXPECT_LT(plain_at, html_at);
  EXPECT_NE(html.find("multipart/alternative"), std::string::npos);
}

TEST(Kubectl, SearchFoldersAndUnreachableHints) {
  // The folders of PATH come first, in their order, then the fixed ones. /usr/local/bin is not
  // added again, although PATH spells it with a trailing slash.
  auto dirs = tool_search_dirs_from("/a:/usr/local/bin/:/b", std::filesystem::path("/home/u"));
  std::vector<std::string> text;
  for (const auto& d : dirs) text.push_back(d.string());
  EXPECT_EQ(text,
            (std::vector<std::string>{"/a", "/usr/local/bin/", "/b", "/usr/bin", "/bin", "/home/u/.local/bin",
                                      "/home/u/bin", "/home/u/.krew/bin", "/home/u/.rd/bin", "/home/u/.docker/bin",
                                      "/home/u/go/bin", "/home/linuxbrew/.linuxbrew/bin", "/snap/bin"}));
  auto no_path = tool_search_dirs_from(nullptr, std::nullopt);
  EXPECT_EQ(no_path.front(), "/usr/local/bin");
  // Without a home folder the six entries below it fall away, which leaves three system folders,
  // the linuxbrew one and /snap/bin.
  EXPECT_EQ(no_path.size(), 5u);

  EXPECT_TRUE(kubectl_unreachable_hint("dial tcp 127.0.0.1:1: connect: connection refused"));
  EXPECT_TRUE(kubectl_unreachable_hint("error: current-context is not set"));
  EXPECT_FALSE(kubectl_unreachable_hint("UNABLE TO CONNECT TO THE SERVER"));  // case-sensitive
  EXPECT_FALSE(kubectl_unreachable_hint("ConfigMap \"demo\" is invalid"));
}

TEST(TlsText, DatesAndServerNames) {
  EXPECT_EQ(rfc3339_time(1736380800), "2025-01-09T00:00:00Z");
  // The second argument is in nanoseconds: 120,000,000 is 0.12 s, written without trailing zeros.
  EXPECT_EQ(rfc3339_time(1736380800, 120'000'000), "2025-01-09T00:00:00.12Z");
  EXPECT_EQ(rfc3339_time(0), "1970-01-01T00:00:00Z");
  // The format has four digits for the year, so a later time is given as the plain number of
  // seconds.
  EXPECT_EQ(rfc3339_time(253402300800), "253402300800");  // year 10000
  for (const char* ok : {"example.com", "a_b.example", "127.0.0.1", "::1", "2001:db8::1", "example.com."})
    EXPECT_TRUE(check_server_name(ok)) << ok;
  for (const char* bad :
       {"example.com:443", "https://example.com", "[::1]", "", "a..b", "-a.example", "exa mple.com", "1.2.3.999"}) {
    auto st = check_server_name(bad);
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.message(), "invalid dns name");
  }
}

}  // namespace
}  // namespace fw::nettools
