export interface GrokSample {
  name: string;
  badge?: string;
  note: string;
  pattern: string;
  lines: string;
  custom: string;
}

export const GROK_SAMPLES: readonly GrokSample[] = [
  {
    name: "Application log",
    note: "Timestamp, level, thread and message: the shape most app logs share",
    pattern: "%{TIMESTAMP_ISO8601:timestamp} %{LOGLEVEL:level} +\\[%{DATA:thread}\\] %{GREEDYDATA:message}",
    lines: `2026-03-14T09:12:03.214Z INFO  [main] Server started on port 8080
2026-03-14T09:12:41.877Z WARN  [http-nio-8080-exec-3] Slow response from inventory service: 2150 ms
2026-03-14T09:13:07.005Z ERROR [scheduler-1] Job nightly-report failed: connection refused
this line has no timestamp, so it does not match`,
    custom: "",
  },
  {
    name: "Apache / Nginx access log",
    badge: "Web",
    note: "The combined log format, with one standard pattern",
    pattern: "%{COMBINEDAPACHELOG}",
    lines: `203.0.113.42 - alice [14/Mar/2026:09:12:03 +0000] "GET /products/42?ref=home HTTP/1.1" 200 5123 "https://www.example.com/" "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36"
198.51.100.7 - - [14/Mar/2026:09:12:41 +0000] "POST /api/login HTTP/1.1" 401 87 "-" "curl/8.5.0"`,
    custom: "",
  },
  {
    name: "Syslog (sshd)",
    badge: "Syslog",
    note: "Syslog's header (time, host, program[pid]) and the message after it",
    pattern: "%{SYSLOGBASE} %{GREEDYDATA:message}",
    lines: `Mar 14 09:12:03 web-01 sshd[2381]: Accepted publickey for deploy from 192.0.2.15 port 52144 ssh2: ED25519 SHA256:EXAMPLEFINGERPRINT
Mar 14 09:13:47 web-01 sshd[2402]: Failed password for invalid user admin from 198.51.100.23 port 40022 ssh2`,
    custom: "",
  },
  {
    name: "Types and a custom pattern",
    badge: "Custom",
    note: ":int and :float turn values into numbers; ORDER_ID is defined under Custom patterns",
    pattern: "%{IP:client} %{WORD:method} %{URIPATHPARAM:path} %{INT:status:int} %{NUMBER:duration_ms:float}ms order=%{ORDER_ID:order}",
    lines: `10.0.4.17 GET /api/orders/1042 200 183.5ms order=ORD-1042
10.0.4.18 POST /api/checkout 502 2004.1ms order=ORD-1043`,
    custom: "# NAME regex, one per line\nORDER_ID ORD-[0-9]+",
  },
];
