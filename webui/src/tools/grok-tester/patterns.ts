// The standard grok patterns (the legacy base set, without Elastic Common
// Schema field names), written with non-capturing groups. The page and
// grok.worker share this table.

const IPV6 =
  "(?:(?:(?:[0-9A-Fa-f]{1,4}:){7}(?:[0-9A-Fa-f]{1,4}|:))|(?:(?:[0-9A-Fa-f]{1,4}:){6}(?::[0-9A-Fa-f]{1,4}|(?:(?:25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)(?:\\.(?:25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)){3})|:))|" +
  "(?:(?:[0-9A-Fa-f]{1,4}:){5}(?:(?:(?::[0-9A-Fa-f]{1,4}){1,2})|:(?:(?:25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)(?:\\.(?:25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)){3})|:))|" +
  "(?:(?:[0-9A-Fa-f]{1,4}:){4}(?:(?:(?::[0-9A-Fa-f]{1,4}){1,3})|(?:(?::[0-9A-Fa-f]{1,4})?:(?:(?:25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)(?:\\.(?:25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)){3}))|:))|" +
  "(?:(?:[0-9A-Fa-f]{1,4}:){3}(?:(?:(?::[0-9A-Fa-f]{1,4}){1,4})|(?:(?::[0-9A-Fa-f]{1,4}){0,2}:(?:(?:25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)(?:\\.(?:25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)){3}))|:))|" +
  "(?:(?:[0-9A-Fa-f]{1,4}:){2}(?:(?:(?::[0-9A-Fa-f]{1,4}){1,5})|(?:(?::[0-9A-Fa-f]{1,4}){0,3}:(?:(?:25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)(?:\\.(?:25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)){3}))|:))|" +
  "(?:(?:[0-9A-Fa-f]{1,4}:){1}(?:(?:(?::[0-9A-Fa-f]{1,4}){1,6})|(?:(?::[0-9A-Fa-f]{1,4}){0,4}:(?:(?:25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)(?:\\.(?:25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)){3}))|:))|" +
  "(?::(?:(?:(?::[0-9A-Fa-f]{1,4}){1,7})|(?:(?::[0-9A-Fa-f]{1,4}){0,5}:(?:(?:25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)(?:\\.(?:25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)){3}))|:)))(?:%.+)?";

const OCTET = "(?:[0-1]?[0-9]{1,2}|2[0-4][0-9]|25[0-5])";
const EMAIL_CHARS = "[a-zA-Z0-9!#$%&'*+\\-/=?^_`{|}~]";

export const GROK_LIBRARY: ReadonlyArray<readonly [string, string]> = [
  ["USERNAME", "[a-zA-Z0-9._-]+"],
  ["USER", "%{USERNAME}"],
  ["EMAILLOCALPART", `(?<![a-zA-Z0-9!#$%&'*+\\-/=?^_\`{|}~.])${EMAIL_CHARS}{1,64}(?:\\.${EMAIL_CHARS}{1,62}){0,63}`],
  ["EMAILADDRESS", "%{EMAILLOCALPART}@%{HOSTNAME}"],
  ["INT", "(?:[+-]?(?:[0-9]+))"],
  ["BASE10NUM", "(?<![0-9.+-])(?>[+-]?(?:(?:[0-9]+(?:\\.[0-9]+)?)|(?:\\.[0-9]+)))"],
  ["NUMBER", "(?:%{BASE10NUM})"],
  ["BASE16NUM", "(?<![0-9A-Fa-f])(?:[+-]?(?:0x)?(?:[0-9A-Fa-f]+))"],
  ["POSINT", "\\b(?:[1-9][0-9]*)\\b"],
  ["NONNEGINT", "\\b(?:[0-9]+)\\b"],
  ["WORD", "\\b\\w+\\b"],
  ["NOTSPACE", "\\S+"],
  ["SPACE", "\\s*"],
  ["DATA", ".*?"],
  ["GREEDYDATA", ".*"],
  ["QUOTEDSTRING", "(?>(?<!\\\\)(?>\"(?>\\\\.|[^\\\\\"]+)+\"|\"\"|(?>'(?>\\\\.|[^\\\\']+)+')|''|(?>`(?>\\\\.|[^\\\\`]+)+`)|``))"],
  ["QS", "%{QUOTEDSTRING}"],
  ["UUID", "[A-Fa-f0-9]{8}-(?:[A-Fa-f0-9]{4}-){3}[A-Fa-f0-9]{12}"],
  ["CISCOMAC", "(?:(?:[A-Fa-f0-9]{4}\\.){2}[A-Fa-f0-9]{4})"],
  ["WINDOWSMAC", "(?:(?:[A-Fa-f0-9]{2}-){5}[A-Fa-f0-9]{2})"],
  ["COMMONMAC", "(?:(?:[A-Fa-f0-9]{2}:){5}[A-Fa-f0-9]{2})"],
  ["MAC", "(?:%{CISCOMAC}|%{WINDOWSMAC}|%{COMMONMAC})"],
  ["IPV6", IPV6],
  ["IPV4", `(?<![0-9])(?:${OCTET}[.]${OCTET}[.]${OCTET}[.]${OCTET})(?![0-9])`],
  ["IP", "(?:%{IPV6}|%{IPV4})"],
  ["HOSTNAME", "\\b(?:[0-9A-Za-z][0-9A-Za-z-]{0,62})(?:\\.(?:[0-9A-Za-z][0-9A-Za-z-]{0,62}))*(?:\\.?|\\b)"],
  ["IPORHOST", "(?:%{IP}|%{HOSTNAME})"],
  ["HOSTPORT", "%{IPORHOST}:%{POSINT}"],
  ["UNIXPATH", "(?:/(?:[\\w_%!$@:.,+~-]+|\\\\.)*)+"],
  ["WINPATH", "(?>[A-Za-z]+:|\\\\)(?:\\\\[^\\\\?*]*)+"],
  ["PATH", "(?:%{UNIXPATH}|%{WINPATH})"],
  ["URIPROTO", "[A-Za-z](?:[A-Za-z0-9+\\-.]+)+"],
  ["URIHOST", "%{IPORHOST}(?::%{POSINT})?"],
  ["URIPATH", "(?:/[A-Za-z0-9$.+!*'(){},~:;=@#%&_\\-]*)+"],
  ["URIQUERY", "[A-Za-z0-9$.+!*'|(){},~@#%&/=:;_?\\-\\[\\]<>]*"],
  ["URIPARAM", "\\?%{URIQUERY}"],
  ["URIPATHPARAM", "%{URIPATH}(?:%{URIPARAM})?"],
  ["URI", "%{URIPROTO}://(?:%{USER}(?::[^@]*)?@)?(?:%{URIHOST})?(?:%{URIPATHPARAM})?"],
  [
    "MONTH",
    "\\b(?:[Jj]an(?:uary|uar)?|[Ff]eb(?:ruary|ruar)?|[Mm](?:a|ä)?r(?:ch|z)?|[Aa]pr(?:il)?|[Mm]a(?:y|i)?|[Jj]un(?:e|i)?|[Jj]ul(?:y|i)?|[Aa]ug(?:ust)?|[Ss]ep(?:tember)?|[Oo](?:c|k)?t(?:ober)?|[Nn]ov(?:ember)?|[Dd]e(?:c|z)(?:ember)?)\\b",
  ],
  ["MONTHNUM", "(?:0?[1-9]|1[0-2])"],
  ["MONTHDAY", "(?:(?:0[1-9])|(?:[12][0-9])|(?:3[01])|[1-9])"],
  ["DAY", "(?:Mon(?:day)?|Tue(?:sday)?|Wed(?:nesday)?|Thu(?:rsday)?|Fri(?:day)?|Sat(?:urday)?|Sun(?:day)?)"],
  ["YEAR", "(?>\\d\\d){1,2}"],
  ["HOUR", "(?:2[0123]|[01]?[0-9])"],
  ["MINUTE", "(?:[0-5][0-9])"],
  ["SECOND", "(?:(?:[0-5]?[0-9]|60)(?:[:.,][0-9]+)?)"],
  ["TIME", "(?<![0-9])%{HOUR}:%{MINUTE}(?::%{SECOND})(?![0-9])"],
  ["DATE_US", "%{MONTHNUM}[/-]%{MONTHDAY}[/-]%{YEAR}"],
  ["DATE_EU", "%{MONTHDAY}[./-]%{MONTHNUM}[./-]%{YEAR}"],
  ["ISO8601_TIMEZONE", "(?:Z|[+-]%{HOUR}(?::?%{MINUTE}))"],
  ["ISO8601_SECOND", "(?:%{SECOND}|60)"],
  ["TIMESTAMP_ISO8601", "%{YEAR}-%{MONTHNUM}-%{MONTHDAY}[T ]%{HOUR}:?%{MINUTE}(?::?%{SECOND})?%{ISO8601_TIMEZONE}?"],
  ["DATE", "(?:%{DATE_US}|%{DATE_EU})"],
  ["DATESTAMP", "%{DATE}[- ]%{TIME}"],
  ["TZ", "(?:[APMCE][SD]T|UTC)"],
  ["HTTPDATE", "%{MONTHDAY}/%{MONTH}/%{YEAR}:%{TIME} %{INT}"],
  ["SYSLOGTIMESTAMP", "%{MONTH} +%{MONTHDAY} %{TIME}"],
  ["PROG", "[\\x21-\\x5a\\x5c\\x5e-\\x7e]+"],
  ["SYSLOGPROG", "%{PROG:program}(?:\\[%{POSINT:pid}\\])?"],
  ["SYSLOGHOST", "%{IPORHOST}"],
  ["SYSLOGFACILITY", "<%{NONNEGINT:facility}.%{NONNEGINT:priority}>"],
  ["SYSLOGBASE", "%{SYSLOGTIMESTAMP:timestamp} (?:%{SYSLOGFACILITY} )?%{SYSLOGHOST:logsource} %{SYSLOGPROG}:"],
  [
    "LOGLEVEL",
    "(?:[Aa]lert|ALERT|[Tt]race|TRACE|[Dd]ebug|DEBUG|[Nn]otice|NOTICE|[Ii]nfo?(?:rmation)?|INFO?(?:RMATION)?|[Ww]arn?(?:ing)?|WARN?(?:ING)?|[Ee]rr?(?:or)?|ERR?(?:OR)?|[Cc]rit?(?:ical)?|CRIT?(?:ICAL)?|[Ff]atal|FATAL|[Ss]evere|SEVERE|EMERG(?:ENCY)?|[Ee]merg(?:ency)?)",
  ],
  ["HTTPDUSER", "(?:%{EMAILADDRESS}|%{USER})"],
  [
    "COMMONAPACHELOG",
    '%{IPORHOST:clientip} %{HTTPDUSER:ident} %{HTTPDUSER:auth} \\[%{HTTPDATE:timestamp}\\] "(?:%{WORD:verb} %{NOTSPACE:request}(?: HTTP/%{NUMBER:httpversion})?|%{DATA:rawrequest})" %{NUMBER:response} (?:%{NUMBER:bytes}|-)',
  ],
  ["COMBINEDAPACHELOG", "%{COMMONAPACHELOG} %{QS:referrer} %{QS:agent}"],
];

export const GROK_PATTERNS: ReadonlyMap<string, string> = new Map(GROK_LIBRARY);

export const PATTERN_MENU: ReadonlyArray<readonly [string, readonly string[]]> = [
  ["Text", ["WORD", "NOTSPACE", "DATA", "GREEDYDATA", "QUOTEDSTRING", "SPACE", "USERNAME"]],
  ["Numbers", ["INT", "NUMBER", "POSINT", "NONNEGINT", "BASE16NUM"]],
  ["Network", ["IP", "IPV4", "IPV6", "HOSTNAME", "IPORHOST", "HOSTPORT", "MAC", "URI", "URIPATHPARAM", "EMAILADDRESS"]],
  ["Date and time", ["TIMESTAMP_ISO8601", "HTTPDATE", "SYSLOGTIMESTAMP", "DATE", "TIME", "DATESTAMP", "YEAR", "MONTH", "DAY"]],
  ["Logs", ["LOGLEVEL", "COMMONAPACHELOG", "COMBINEDAPACHELOG", "SYSLOGBASE", "UUID", "PATH"]],
];
