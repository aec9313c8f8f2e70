// The live page's marker, from the markers' one definition (viewer/page_markers.json, which
// the build, the tool and its check read too): the text that `quorxmllog watch` puts where
// `quorxmllog plot` puts a log, to make the page follow a run. The page's script never holds
// the other marker, which the page must hold once: it knows a marker from a log by the "@@"
// that starts every marker (the build checks it) and that base64 never holds. A named import
// of the JSON, which esbuild bundles as that one key.
import { live } from "../page_markers.json";

export const LIVE = live;
