// The viewer's reader imports saxes by its bare name: the lake gives it its own copy, so that the
// lake needs nothing installed in viewer/.
export async function resolve(specifier, context, next) {
  if (specifier === "saxes" && context.parentURL && context.parentURL.includes("/viewer/src/"))
    return next(specifier, { ...context, parentURL: import.meta.url });
  return next(specifier, context);
}
