// The answers of "/find" as the page keeps and shows them: documents in rank order, each with
// its count of matching pages and its best pages, and the fields it was found by; more
// documents appended by "load more"; the snippets' pieces with the words that matched; the
// query's terms as the user typed them; the spelling the server suggests.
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

// The fields a document was found by (its name, folders, title, author, subject, keywords),
// each with its text.
export const MATCHED_FIELDS = ['name', 'folders', 'title', 'author', 'subject', 'keywords'];

function matched_fields(found) {
  const matched = Array.isArray(found.matched) ? found.matched : [];
  return matched
    .filter((field) => MATCHED_FIELDS.includes(field?.field))
    .map((field) => ({ field: field.field, text: text_of(field.text) }));
}

// The documents of one answer that the page can show. A document found by its fields alone has
// no page that holds the words: it is shown with its first page.
export function find_documents(answer) {
  const documents = Array.isArray(answer?.documents) ? answer.documents : [];
  return documents
    .filter((found) => found && typeof found.path === 'string')
    .map((found) => {
      const matched = matched_fields(found);
      let pages = (Array.isArray(found.pages) ? found.pages : [])
        .filter((page) => page && Number.isInteger(Number(page.page)))
        .map((page) => ({ page: Number(page.page), runs: snippet_runs(page) }));
      if (pages.length === 0 && matched.length > 0) {
        const shown = matched.find((field) => field.field !== 'name') ?? matched[0];
        pages = [{ page: 1, runs: [{ text: shown.text, marked: false }] }];
      }
      return {
        path: found.path,
        name: text_of(found.name),
        folder: text_of(found.folder),
        page_count: count_of(found.page_count),
        matched,
        pages,
      };
    });
}

// The query as the server would spell it, when it finds little; '' otherwise.
export function suggested_query(answer) {
  return text_of(answer?.did_you_mean);
}

// The documents shown with those of the next answer after them; a document already shown (the
// library changed between the two answers) is not shown twice.
export function append_documents(shown, answer) {
  const seen = new Set(shown.map((found) => found.path));
  return [...shown, ...find_documents(answer).filter((found) => !seen.has(found.path))];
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
