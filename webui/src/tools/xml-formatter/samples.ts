import type { Sample } from "../../formatters/frame/SampleButton";

export const XML_SAMPLES: readonly Sample[] = [
  {
    name: "Book catalogue",
    content: `<?xml version="1.0" encoding="UTF-8"?>
<catalog><book id="bk101" category="fiction"><author>Ralls, Kim</author><title>Midnight Rain</title><price>5.95</price><publish_date>2000-12-16</publish_date></book><book id="bk102" category="fiction"><author>Corets, Eva</author><title>Maeve Ascendant</title><price>5.95</price><publish_date>2000-11-17</publish_date></book><book id="bk103" category="computer"><author>O'Brien, Tim</author><title>Microsoft .NET: The Programming Bible</title><price>36.95</price><publish_date>2000-12-09</publish_date></book><book id="bk104" category="fiction"><author>Knorr, Stefan</author><title>Creepy Crawlies</title><price>4.95</price><publish_date>2000-12-06</publish_date></book><book id="bk105" category="computer"><author>Galos, Mike</author><title>Visual Studio 7: A Comprehensive Guide</title><price>49.95</price><publish_date>2001-04-16</publish_date></book></catalog>`,
  },
  {
    name: "Application configuration",
    content: `<?xml version="1.0" encoding="UTF-8"?>
<configuration>
<appSettings><add key="Environment" value="Staging"/><add key="MaxRetries" value="3"/><add key="FeatureFlags" value="search,export"/></appSettings>
<connectionStrings><add name="Primary" connectionString="Server=db.example.internal;Database=orders;User Id=app;Password=not-a-real-password" providerName="System.Data.SqlClient"/></connectionStrings>
<startupScript><![CDATA[if (retries < 3 && ready) { start(); }]]></startupScript>
</configuration>`,
  },
  {
    name: "SVG drawing",
    content: `<svg xmlns="http://www.w3.org/2000/svg" width="120" height="120" viewBox="0 0 120 120">
<!-- background -->
<rect width="120" height="120" fill="#f8fafc"/>
<g id="badge" class="shapes" stroke="#0f766e" stroke-width="4">
<!-- ring and dot -->
<circle cx="60" cy="60" r="40" fill="none"/><circle cx="60" cy="60" r="8" fill="#0f766e"/>
</g>
</svg>`,
  },
];

export const XPATH_EXAMPLES: readonly { path: string; note: string }[] = [
  { path: "//book", note: "Selects all book elements" },
  { path: "//book[@category='fiction']", note: "Selects all book elements with category='fiction'" },
  { path: "//book[@id='bk101']/title", note: "Selects the title of the book with id='bk101'" },
];
