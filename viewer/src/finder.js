// The channel finder's pattern: a case-blind substring of the mnemonic, label or unit, where
// `*` stands for any run of characters and `?` for one.
export function channelMatcher(pattern) {
  const text = pattern.trim();
  if (!text) return null;
  const source = Array.from(text, (ch) => (ch === "*" ? ".*" : ch === "?" ? "." : ch.replace(/[.+^${}()|[\]\\]/g, "\\$&"))).join("");
  const re = new RegExp(source, "isu");
  return (c) => re.test(c.mnemo) || re.test(c.unit) || re.test(c.label);
}
