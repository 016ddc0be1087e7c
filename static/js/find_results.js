// The answers of "/find" as the page keeps and shows them: documents in rank order, each with
// its count of matching pages and its best pages; more documents appended by "load more"; the
// snippets' pieces with the words that matched; the query's terms as the user typed them.
// Pure functions: no document, no fetch.

export const FIND_PAGE_SIZE = 20;

function text_of(value) {
  return typeof value === 'string' ? value : '';
}

function count_of(value) {
  const n = Number(value);
  return Number.isInteger(n) && n >= 0 ? n : 0;
}

// The snippet as runs of text, marked where a word matched. The server sends the pieces in
// turns, plain text first; without them, the plain snippet.
export function snippet_runs(page) {
  const parts = Array.isArray(page?.snippet_parts) ? page.snippet_parts : null;
  if (!parts) return [{ text: text_of(page?.snippet), marked: false }];
  return parts
    .map((part, index) => ({ text: text_of(part), marked: index % 2 === 1 }))
    .filter((run) => run.text !== '');
}

// The documents of one answer that the page can show.
export function find_documents(answer) {
  const documents = Array.isArray(answer?.documents) ? answer.documents : [];
  return documents
    .filter((document) => document && typeof document.path === 'string')
    .map((document) => ({
      path: document.path,
      name: text_of(document.name),
      folder: text_of(document.folder),
      page_count: count_of(document.page_count),
      pages: (Array.isArray(document.pages) ? document.pages : [])
        .filter((page) => page && Number.isInteger(Number(page.page)))
        .map((page) => ({ page: Number(page.page), runs: snippet_runs(page) })),
    }));
}

// The documents shown with those of the next answer after them; a document already shown (the
// library changed between the two answers) is not shown twice.
export function append_documents(shown, answer) {
  const seen = new Set(shown.map((document) => document.path));
  return [...shown, ...find_documents(answer).filter((document) => !seen.has(document.path))];
}

// The totals of an answer; `exact` is false when the server stopped counting.
export function find_totals(answer) {
  return {
    pages: count_of(answer?.total_pages),
    documents: count_of(answer?.total_documents),
    exact: answer?.exact_totals !== false,
  };
}

// True when the server holds documents past the `shown` ones.
export function has_more(shown, answer) {
  const totals = find_totals(answer);
  return shown < totals.documents || (!totals.exact && shown > 0);
}

// The query's terms as the user typed them: the words, the exact phrases, and what was excluded
// (a phrase there in its quotes).
export function typed_terms(answer) {
  const terms = Array.isArray(answer?.query?.terms) ? answer.query.terms : [];
  const summary = { words: [], phrases: [], excluded: [] };
  for (const term of terms) {
    const text = text_of(term?.text);
    if (!text) continue;
    if (term.excluded) summary.excluded.push(term.phrase ? `"${text}"` : text);
    else if (term.phrase) summary.phrases.push(text);
    else summary.words.push(text);
  }
  return summary;
}
