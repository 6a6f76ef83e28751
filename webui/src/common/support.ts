// Where users reach the maker.
export const SUPPORT_PAGE_URL = "https://marlowen.com/fennowick/support";
export const SUPPORT_EMAIL = "support@marlowen.com";
