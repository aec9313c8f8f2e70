// What the live page's bar says of the run, from the watcher's last state event: the kind
// of news (its colour) and the sentence, with the command that recovers a run left unfinished.
const QUIET_SECONDS = 3; // no new point for longer than this is news

export const COLOURS = { recording: "#e6f4ea", quiet: "#fff4d6", gone: "#fde2e1", ended: "#e8eaf0", waiting: "#eef3fb" };

// paused: the page stopped following; since: points that came since.
export function stateText(s, paused, since) {
  const [kind, text] = runText(s, paused, since);
  return [kind, s.ended && s.next ? `${text} A new log is recording in ${s.directory}: reload the page to follow it.` : text];
}

function runText(s, paused, since) {
  const dir = s.directory || "DIR";
  const recover = `quorxmllog recover "${dir}" -o run.xml`;
  const count = `${s.points.toLocaleString("en-US")} points`;
  if (s.ended === "finalised")
    return ["ended", `Finalised${s.final ? ` to ${s.final}` : ""}; its temporary files are purged: the run is over, nothing more will come. ${count}.`];
  if (s.ended === "kept")
    return ["gone", `Host gone: its journal was left unfinished and a new host kept its files in ${s.kept}. Recover the run with: quorxmllog recover "${s.kept}" -o run.xml`];
  if (s.ended === "dropped") return ["ended", `The host dropped the log without finalising it; its temporary files are purged. ${count}.`];
  if (s.ended === "ended") return ["ended", `The host ended the log; its temporary files are purged (its journal does not say whether it was finalised). ${count}.`];
  if (s.refused) return ["gone", "The journal is refused (see the message above): nothing is shown."];
  if (!s.journal) return ["waiting", `Waiting for a host to record in ${dir}.`];
  const pause = paused ? ` Paused${since ? `: ${since.toLocaleString("en-US")} points came since` : ""}; Follow resumes.` : "";
  const final = s.final ? ` Finalised to ${s.final}; points may still follow.` : "";
  if (s.host === "gone")
    return ["gone", `Host gone: process ${s.process} no longer runs on ${s.machine} (${count}).${final} Its journal is left unfinished: recover the run with ${recover}.`];
  if (s.idle >= QUIET_SECONDS || (s.caughtUp && s.rate === 0 && s.idle < 0))
    return ["quiet", `No new point for ${Math.floor(Math.max(0, s.idle))} s (${count}).${final} If the host is gone, its journal is left unfinished: recover the run with ${recover}.${pause}`];
  return ["recording", `Recording: ${Math.round(s.rate).toLocaleString("en-US")} points/s (${count}).${final}${pause}`];
}
