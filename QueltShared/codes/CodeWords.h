// The words of the sign-in code finder, each list written once: the finder's regular
// expressions are put together from these lists (OneTimeCode.cpp), and its scanners build
// their tables from the same lists when first used (CodeScanWords.cpp).
//
// Each entry is one alternative in the regular-expression syntax, matched without regard
// to letter case, and may use only: literal characters, "\." and "\$", a bracket set such
// as "[- ]" or "[ée]", "?" after a character, a set or a group, a non-capturing group
// "(?:a|b)", and "\s+" or "\s*" followed by a literal. A keyword, phrase or month is added
// by adding its entry here; nothing else needs to change.
#pragma once

#include <string_view>

namespace quelt::codewords {

using Words = std::string_view[];

// Code keywords, as the finder looks for them before or after a code: "Your verification
// code is 482913", "482913 is your login code".
inline constexpr Words kKeywords = {
    R"(one[- ]time\s+pass(?:word|code))",
    R"(security\s+code)",
    R"(log[- ]?in\s+code)",
    R"(sign[- ]?in\s+code)",
    R"(confirmation\s+code)",
    R"(verification\s+code)",
    R"(authentication\s+code)",
    R"(access\s+code)",
    "passcode",
    "otp",
    "2fa",
    "pin",
    "code",
    "código",
    "codigo",
    R"(code\s+de\s+v[ée]rification)",
    "best[äa]tigungscode",
    "sicherheitscode",
    "kod",
    "kodu",
};

// Words that only tell that a line is about a code ("Verify your sign-in: 482913"), never
// point at one.
inline constexpr Words kLineKeywords = {
    "codes", "verification", "verify", "authentication", "authenticate",
};

// Keywords in scripts without word spaces, which may touch the code: "验证码482913".
inline constexpr Words kCjkKeywords = {"验证码", "驗證碼", "認証コード", "確認コード"};

// "Your code is 482913": the copulas between a keyword and its code, or between a code and
// "your code"; and those only seen after a keyword.
inline constexpr Words kCopulas = {"is", "es", "est", "ist"};
inline constexpr Words kKeywordCopulas = {"lautet", "wynosi"};
// "482913 is your code".
inline constexpr Words kPossessives = {"your", "the",  "votre", "ton", "tu",
                                       "su",   "dein", "ihr",   "twój"};

// "Enter the code: 482913", "Use 482913".
inline constexpr Words kVerbs = {"use",     "enter",     "utilisez", "usa",
                                 "ingresa", "introduce", "eingeben", "wpisz"};
inline constexpr Words kVerbObjects = {"code", "otp"};

// Codes that are no sign-in codes: "promo code 4829SAVE", "zip code 90210", "PIN code 1234".
inline constexpr Words kNonCodeWords = {
    "promo(?:tion(?:al)?)?",
    "coupon",
    "discount",
    "voucher",
    "referral",
    "refer",
    "gift",
    "zip",
    "postal",
    "post",
    "area",
    "country",
    "dial(?:ing)?",
    "qr",
    "bar",
    "source",
    "error",
    "status",
    "tracking",
    "track",
    "booking",
    "reservation",
    "invite",
    "invitation",
    "sort",
    "swift",
    "ifsc",
    "product",
    "item",
    "style",
    "tax",
    "hs",
    "sac",
    "offer",
    "gate",
    "door",
    "wi-?fi",
    "wlan",
    "network",
    "alarm",
    "locker",
    "lockbox",
    R"(key\s*box)",
    "garage",
    "parking",
    "building",
    "entry",
    "buzzer",
    "intercom",
    "keypad",
    "padlock",
    "lock",
    "safe",
    "bike",
    "pin",
};

// A line with one of these is an advertisement: "20% off your order with code 482913".
inline constexpr Words kPromotionWords = {"promo",    "coupon",   "discount", "voucher", "cashback",
                                          "checkout", "referral", "sale",     "deal",    "rebate"};

// A line with one of these tells of money moving: "Rs 4829 debited; OTP ...".
inline constexpr Words kMoneyWords = {
    "debited", "credited", "debit",         "credit",    "balance",    "bal",       "spent",
    "paid",    "payment",  "refund(?:ed)?", "withdrawn", "withdrawal", "deposited",
};

// Amounts: "USD 4829", "€4829", "4829 points".
inline constexpr std::string_view kCurrencySigns = "₹$€£¥₩₺";
inline constexpr Words kCurrencies = {"rs",  "inr", "usd", "eur", "gbp", "aed",    "sgd", "cad",
                                      "aud", "jpy", "cny", "rmb", "chf", R"(r\$)", "kr"};
inline constexpr Words kUnits = {
    "inr",   "usd",     "eur",    "gbp",     "rs",     "rupees",   "dollars", "euros",  "pounds",
    "km",    "kg",      "mb",     "gb",      "tb",     "mins?",    "minutes", "hours?", "hrs?",
    "days?", "points?", "pts",    "steps",   "items?", "calories", "kcal",    "miles",  "followers",
    "likes", "views",   "people", "members", "units",  "pcs",
};

// Dates: "Dec 31, 2025", "2025 March"; a month is named by its first letters.
inline constexpr Words kMonths = {"jan", "feb", "mar",  "apr", "may", "jun", "jul",
                                  "aug", "sep", "sept", "oct", "nov", "dec"};
inline constexpr Words kDaySuffixes = {"st", "nd", "rd", "th"};

// Phone numbers: "call 08001234".
inline constexpr Words kPhoneWords = {
    "call",    "phone",    "mobile",   "mob",          "tel",    "telephone",
    "contact", "whatsapp", "helpline", "toll[- ]free", "number", "no",
};

// References: "order #48291300", "a/c no. 4829", "ticket with 4829".
inline constexpr Words kReferenceWords = {
    "order", "orders",   "tracking",  "track",   "invoice",     "inv",      "account", "a/c",
    "acct",  "ac",       "reference", "ref",     "transaction", "txn",      "trxn",    "ending",
    "ends",  "card",     "id",        "booking", "ticket",      "flight",   "room",    "pnr",
    "awb",   "shipment", "parcel",    "package", "policy",      "customer", "member",  "case",
    "bill",  "receipt",  "serial",    "model",   "version",     "apt",      "suite",   "unit",
    "floor", "seat",     "table",     "lot",
};
inline constexpr Words kNumberWords = {R"(no\.?)", "number", "num", "#", ":"};
inline constexpr Words kReferenceLinks = {"in", "with"};

// The endings of bare web addresses: "track.example.com/482913".
inline constexpr Words kWebEndings = {"com", "net", "org",  "io", "co", "in", "app", "me",
                                      "ly",  "gl",  "link", "us", "uk", "de", "fr"};

}  // namespace quelt::codewords
