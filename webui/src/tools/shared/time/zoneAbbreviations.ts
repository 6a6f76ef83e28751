// Abbreviations and names of the common time zones' standard and daylight
// time. Zones missing here have no abbreviation of their own in the tools.

export interface ZoneNames {
  standard: { abbr: string; name: string };
  daylight?: { abbr: string; name: string };
}

type Row = [abbr: string, name: string, dstAbbr?: string, dstName?: string];

const US_EASTERN: Row = ["EST", "Eastern Standard Time", "EDT", "Eastern Daylight Time"];
const US_CENTRAL: Row = ["CST", "Central Standard Time", "CDT", "Central Daylight Time"];
const US_MOUNTAIN: Row = ["MST", "Mountain Standard Time", "MDT", "Mountain Daylight Time"];
const US_PACIFIC: Row = ["PST", "Pacific Standard Time", "PDT", "Pacific Daylight Time"];
const ATLANTIC: Row = ["AST", "Atlantic Standard Time", "ADT", "Atlantic Daylight Time"];
const CET: Row = ["CET", "Central European Standard Time", "CEST", "Central European Summer Time"];
const EET: Row = ["EET", "Eastern European Standard Time", "EEST", "Eastern European Summer Time"];
const UK: Row = ["GMT", "Greenwich Mean Time", "BST", "British Summer Time"];
const WET: Row = ["WET", "Western European Standard Time", "WEST", "Western European Summer Time"];
const AEST: Row = ["AEST", "Australian Eastern Standard Time", "AEDT", "Australian Eastern Daylight Time"];
const IST: Row = ["IST", "India Standard Time"];
const CHINA: Row = ["CST", "China Standard Time"];
const GULF: Row = ["GST", "Gulf Standard Time"];
const ARABIA: Row = ["AST", "Arabia Standard Time"];
const ICT: Row = ["ICT", "Indochina Time"];
const WIB: Row = ["WIB", "Western Indonesia Time"];
const BRT: Row = ["BRT", "Brasília Time"];
const ART: Row = ["ART", "Argentina Time"];
const SAST: Row = ["SAST", "South Africa Standard Time"];
const EAT: Row = ["EAT", "East Africa Time"];
const WAT: Row = ["WAT", "West Africa Time"];
const CAT: Row = ["CAT", "Central Africa Time"];
const UTC_ROW: Row = ["UTC", "Coordinated Universal Time"];

const TABLE: Record<string, Row> = {
  UTC: UTC_ROW,
  "Etc/UTC": UTC_ROW,
  "Etc/GMT": ["GMT", "Greenwich Mean Time"],
  "America/New_York": US_EASTERN,
  "America/Detroit": US_EASTERN,
  "America/Toronto": US_EASTERN,
  "America/Indiana/Indianapolis": US_EASTERN,
  "America/Kentucky/Louisville": US_EASTERN,
  "America/Chicago": US_CENTRAL,
  "America/Winnipeg": US_CENTRAL,
  "America/Denver": US_MOUNTAIN,
  "America/Edmonton": US_MOUNTAIN,
  "America/Boise": US_MOUNTAIN,
  "America/Phoenix": ["MST", "Mountain Standard Time"],
  "America/Los_Angeles": US_PACIFIC,
  "America/Vancouver": US_PACIFIC,
  "America/Tijuana": US_PACIFIC,
  "America/Anchorage": ["AKST", "Alaska Standard Time", "AKDT", "Alaska Daylight Time"],
  "America/Juneau": ["AKST", "Alaska Standard Time", "AKDT", "Alaska Daylight Time"],
  "Pacific/Honolulu": ["HST", "Hawaii-Aleutian Standard Time"],
  "America/Halifax": ATLANTIC,
  "America/Puerto_Rico": ["AST", "Atlantic Standard Time"],
  "America/St_Johns": ["NST", "Newfoundland Standard Time", "NDT", "Newfoundland Daylight Time"],
  "America/Regina": ["CST", "Central Standard Time"],
  "America/Mexico_City": ["CST", "Central Standard Time"],
  "America/Bogota": ["COT", "Colombia Standard Time"],
  "America/Lima": ["PET", "Peru Standard Time"],
  "America/Guayaquil": ["ECT", "Ecuador Time"],
  "America/Caracas": ["VET", "Venezuela Time"],
  "America/Santiago": ["CLT", "Chile Standard Time", "CLST", "Chile Summer Time"],
  "America/Sao_Paulo": BRT,
  "America/Argentina/Buenos_Aires": ART,
  "America/Buenos_Aires": ART,
  "America/Montevideo": ["UYT", "Uruguay Standard Time"],
  "Atlantic/Reykjavik": ["GMT", "Greenwich Mean Time"],
  "Atlantic/Azores": ["AZOT", "Azores Standard Time", "AZOST", "Azores Summer Time"],
  "Europe/London": UK,
  "Europe/Dublin": ["GMT", "Greenwich Mean Time", "IST", "Irish Standard Time"],
  "Europe/Lisbon": WET,
  "Atlantic/Canary": WET,
  "Europe/Paris": CET,
  "Europe/Berlin": CET,
  "Europe/Madrid": CET,
  "Europe/Rome": CET,
  "Europe/Amsterdam": CET,
  "Europe/Brussels": CET,
  "Europe/Vienna": CET,
  "Europe/Zurich": CET,
  "Europe/Stockholm": CET,
  "Europe/Oslo": CET,
  "Europe/Copenhagen": CET,
  "Europe/Warsaw": CET,
  "Europe/Prague": CET,
  "Europe/Budapest": CET,
  "Europe/Belgrade": CET,
  "Africa/Lagos": WAT,
  "Europe/Athens": EET,
  "Europe/Helsinki": EET,
  "Europe/Kyiv": EET,
  "Europe/Kiev": EET,
  "Europe/Bucharest": EET,
  "Europe/Sofia": EET,
  "Europe/Riga": EET,
  "Europe/Vilnius": EET,
  "Europe/Tallinn": EET,
  "Africa/Cairo": EET,
  "Asia/Jerusalem": ["IST", "Israel Standard Time", "IDT", "Israel Daylight Time"],
  "Europe/Istanbul": ["TRT", "Turkey Time"],
  "Europe/Moscow": ["MSK", "Moscow Standard Time"],
  "Africa/Johannesburg": SAST,
  "Africa/Nairobi": EAT,
  "Africa/Addis_Ababa": EAT,
  "Africa/Harare": CAT,
  "Asia/Riyadh": ARABIA,
  "Asia/Qatar": ARABIA,
  "Asia/Kuwait": ARABIA,
  "Asia/Baghdad": ARABIA,
  "Asia/Dubai": GULF,
  "Asia/Muscat": GULF,
  "Asia/Tehran": ["IRST", "Iran Standard Time"],
  "Asia/Kabul": ["AFT", "Afghanistan Time"],
  "Asia/Karachi": ["PKT", "Pakistan Standard Time"],
  "Asia/Tashkent": ["UZT", "Uzbekistan Standard Time"],
  "Asia/Kolkata": IST,
  "Asia/Calcutta": IST,
  "Asia/Colombo": ["IST", "India Standard Time"],
  "Asia/Kathmandu": ["NPT", "Nepal Time"],
  "Asia/Dhaka": ["BST", "Bangladesh Standard Time"],
  "Asia/Yangon": ["MMT", "Myanmar Time"],
  "Asia/Bangkok": ICT,
  "Asia/Ho_Chi_Minh": ICT,
  "Asia/Saigon": ICT,
  "Asia/Phnom_Penh": ICT,
  "Asia/Vientiane": ICT,
  "Asia/Jakarta": WIB,
  "Asia/Makassar": ["WITA", "Central Indonesia Time"],
  "Asia/Shanghai": CHINA,
  "Asia/Hong_Kong": ["HKT", "Hong Kong Standard Time"],
  "Asia/Taipei": ["CST", "Taipei Standard Time"],
  "Asia/Singapore": ["SGT", "Singapore Standard Time"],
  "Asia/Kuala_Lumpur": ["MYT", "Malaysia Time"],
  "Asia/Manila": ["PHT", "Philippine Standard Time"],
  "Australia/Perth": ["AWST", "Australian Western Standard Time"],
  "Asia/Seoul": ["KST", "Korean Standard Time"],
  "Asia/Tokyo": ["JST", "Japan Standard Time"],
  "Australia/Darwin": ["ACST", "Australian Central Standard Time"],
  "Australia/Adelaide": ["ACST", "Australian Central Standard Time", "ACDT", "Australian Central Daylight Time"],
  "Australia/Brisbane": ["AEST", "Australian Eastern Standard Time"],
  "Australia/Sydney": AEST,
  "Australia/Melbourne": AEST,
  "Australia/Hobart": AEST,
  "Pacific/Guam": ["ChST", "Chamorro Standard Time"],
  "Pacific/Auckland": ["NZST", "New Zealand Standard Time", "NZDT", "New Zealand Daylight Time"],
  "Pacific/Fiji": ["FJT", "Fiji Standard Time"],
};

/** The zone's standard and daylight abbreviations and names, or none when the table does not know it. */
export function zoneNames(zone: string): ZoneNames | null {
  const row = TABLE[zone];
  if (!row) return null;
  const [abbr, name, dstAbbr, dstName] = row;
  return {
    standard: { abbr, name },
    ...(dstAbbr && dstName ? { daylight: { abbr: dstAbbr, name: dstName } } : {}),
  };
}

/** The entry that applies: daylight time's when `inDst` and the zone has one, else standard time's. */
export function zoneAbbreviation(zone: string, inDst: boolean): { abbr: string; name: string } | null {
  const names = zoneNames(zone);
  if (!names) return null;
  return inDst && names.daylight ? names.daylight : names.standard;
}
