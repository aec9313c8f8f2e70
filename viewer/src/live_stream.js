// The watcher's event stream (server-sent events at "events", with the page's token). The
// server reads the run from the start on each connection, and so does the page: when the
// watcher stops answering, the page starts over on a new connection.
const RETRY_MS = 2000;

export class EventStream {
  // handlers: {name(data)} for each event, each followed by after(); lost(): the watcher does
  // not answer, told before the retry; restart(): before the new connection; over(): the run
  // ended, so that nothing is tried again.
  constructor(handlers, { after, lost, restart, over }) {
    Object.assign(this, { handlers, after, lost, restart, over });
    this.source = null;
  }

  connect() {
    const source = (this.source = new EventSource(`events${location.search}`));
    for (const [name, handle] of Object.entries(this.handlers))
      source.addEventListener(name, (e) => {
        handle(JSON.parse(e.data));
        this.after();
      });
    source.onerror = () => {
      source.close();
      if (this.over()) return;
      this.lost();
      setTimeout(() => {
        if (this.over()) return;
        this.restart();
        this.connect();
      }, RETRY_MS);
    };
  }

  close() {
    if (this.source) this.source.close();
  }
}
