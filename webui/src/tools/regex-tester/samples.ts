export interface RegexSample {
  name: string;
  note: string;
  pattern: string;
  flags: string;
  replacement: string;
  text: string;
}

export const REGEX_SAMPLES: readonly RegexSample[] = [
  {
    name: "Log line (level + message)",
    note: "Named groups ts, level, msg over three log lines; Replace rewrites them",
    pattern: "^(?<ts>\\S+\\s+\\S+)\\s+(?<level>DEBUG|INFO|WARN|ERROR)\\s+(?<msg>.*)$",
    flags: "gm",
    replacement: "[$<level>] $<msg>",
    text: `2026-03-14 09:12:03 INFO  User alice signed in from 192.168.1.24
2026-03-14 09:12:41 WARN  Slow query on https://api.example.com/v2/orders?status=open&page=3 took 2150 ms
2026-03-14 09:13:07 ERROR Request 3f2b8c1e-9d4a-4e6b-a1f7-2c5d8e9b0a13 failed in v1.4.2-rc.1`,
  },
  {
    name: "Email address",
    note: "user and domain as groups; Replace masks the user",
    pattern: "(?<user>[\\w.+-]+)@(?<domain>[\\w-]+(?:\\.[\\w-]+)+)",
    flags: "gi",
    replacement: "***@$<domain>",
    text: `Write to jane.doe@example.com or ops+alerts@mail.example.org
Not addresses: @handle, someone@, example.com`,
  },
  {
    name: "URL and its query",
    note: "Scheme, host (with a port), path and query as groups",
    pattern: "(?<scheme>https?):\\/\\/(?<host>[\\w.-]+(?::\\d+)?)(?<path>\\/[^\\s?#]*)?(?:\\?(?<query>[^\\s#]*))?",
    flags: "gi",
    replacement: "$<host>",
    text: `https://docs.example.com/guide/install
https://shop.example.com/search?q=lamp&sort=price
http://localhost:8080/health`,
  },
  {
    name: "IPv4 address",
    note: "Each octet 0–255: 256.1.1.1 does not match",
    pattern: "\\b(?:(?:25[0-5]|2[0-4]\\d|1?\\d?\\d)\\.){3}(?:25[0-5]|2[0-4]\\d|1?\\d?\\d)\\b",
    flags: "g",
    replacement: "x.x.x.x",
    text: `Hosts: 10.0.0.1, 192.168.1.254 and 8.8.4.4
Invalid: 256.1.1.1 and 1.2.3`,
  },
  {
    name: "ISO 8601 date-time",
    note: "date, time and zone as groups; Replace keeps the date only",
    pattern: "(?<date>\\d{4}-\\d{2}-\\d{2})[T ](?<time>\\d{2}:\\d{2}(?::\\d{2}(?:\\.\\d+)?)?)(?<zone>Z|[+-]\\d{2}:?\\d{2})?",
    flags: "g",
    replacement: "$<date>",
    text: `Created 2026-03-14T09:12:03Z
Updated 2026-03-14T11:02:45.120+01:00
Due 2026-04-01 17:30`,
  },
  {
    name: "UUID",
    note: "Any version, either case",
    pattern: "\\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\b",
    flags: "gi",
    replacement: "<id>",
    text: `3f2b8c1e-9d4a-4e6b-a1f7-2c5d8e9b0a13
9B2E4F60-1C3D-4A5B-8E7F-0A1B2C3D4E5F
cut off: 3f2b8c1e-9d4a-4e6b`,
  },
  {
    name: "Semantic version",
    note: "major, minor, patch, pre-release and build as groups",
    pattern: "\\bv?(?<major>0|[1-9]\\d*)\\.(?<minor>0|[1-9]\\d*)\\.(?<patch>0|[1-9]\\d*)(?:-(?<pre>[\\w.-]+))?(?:\\+(?<build>[\\w.-]+))?\\b",
    flags: "g",
    replacement: "$<major>.$<minor>",
    text: `Released v1.4.2, then 2.0.0-rc.1 and 2.0.0+build.17
Not semver: 1.4, 01.2.3`,
  },
  {
    name: "Hex color",
    note: "#rgb, #rgba, #rrggbb and #rrggbbaa",
    pattern: "#(?:[0-9a-f]{3,4}){1,2}\\b",
    flags: "gi",
    replacement: "var(--color)",
    text: `.card { color: #333; background: #F8FAFC; border-color: #0f766e80; }
.bad { color: #12; }`,
  },
];
