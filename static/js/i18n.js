// Interface texts in English and Hebrew, and the switch between them. Texts hold {name}
// placeholders; a key with "_one" / "_two" variants is chosen by the count in {n}.

const texts = {
  en: {
    skip_to_main: 'Skip to the main area',
    search_label: 'Search page texts',
    search_placeholder: 'Search every page…   / or Ctrl+K',
    tab_library: 'Library',
    tab_favorites: 'Favourites',
    tab_recent: 'Recent',
    filter_label: 'Filter documents by name',
    filter_placeholder: 'Filter by name',
    library_tree: 'Library folders and documents',
    docs_count_one: '1 document',
    docs_count: '{n} documents',
    filter_count: '{n} of {total} documents',
    filter_none: 'No document name contains “{q}”.',
    tree_empty: 'No PDFs found yet.',
    tree_waiting: 'The library appears here after the first scan.',
    library_loading: 'Loading the library…',
    library_failed: 'The library could not be loaded. Rescan the folders to build it again.',
    welcome_title: 'Welcome to Velmora',
    welcome_text:
      'Velmora gathers your PDFs into one library you can search. Choose a folder: Velmora finds ' +
      'every PDF in it and in the folders below it, and reads their pages so that you can search ' +
      'them.',
    welcome_note: 'Your files stay where they are. Nothing is copied, moved or changed.',
    welcome_busy:
      'Building your library. You can search as soon as the first pages have been read.',
    no_pdfs_title: 'No PDFs found',
    no_pdfs_text:
      'The library folders hold no PDF files. Add another folder, or rescan after you have put ' +
      'PDFs there.',
    add_folder: 'Add a folder',
    add_another_folder: 'Add another folder',
    add_folder_busy: 'Waiting for the folder dialog…',
    folder_exists: 'This folder is already in the library.',
    home_title: 'Your library',
    home_summary: '{docs} from {folders}.',
    folders_count_one: '1 library folder',
    folders_count: '{n} library folders',
    home_hint:
      'Type words in the search field to find them on any page, in any order; "quotes" find an ' +
      'exact phrase. Press / or Ctrl+K to get there from anywhere.',
    home_recent: 'Opened recently',
    home_hint_reading:
      'Pages are being read. You can search as soon as the first files have been read.',
    settings: 'Settings',
    settings_title: 'Settings',
    folders_heading: 'Library folders',
    folders_help: 'Velmora looks for PDFs in these folders and in every folder below them.',
    no_folders: 'No folders yet.',
    remove: 'Remove',
    remove_folder: 'Remove {path} from the library',
    theme_heading: 'Theme',
    theme_system: 'Follow the system',
    theme_light: 'Light',
    theme_dark: 'Dark',
    theme_button: 'Theme: {mode}',
    language_heading: 'Language',
    index_heading: 'Library and index',
    index_help:
      'Rescanning finds new, changed and removed PDFs and then reads the new pages. Clearing the ' +
      'index reads the whole library again.',
    rescan: 'Rescan folders',
    index_start: 'Read new files',
    index_stop: 'Stop reading',
    clear_index: 'Clear index…',
    keyboard_heading: 'Keyboard',
    about_version: 'Velmora {version}',
    key_search: 'Go to the search field',
    key_move: 'Move through results and the library',
    key_open: 'Open the chosen document',
    key_back: 'Go back',
    key_fav: 'Add to or remove from favourites',
    key_folder: 'Open or close a folder',
    close: 'Close',
    cancel: 'Cancel',
    confirm_clear_title: 'Clear the index?',
    confirm_clear_text:
      'Every page text is removed and the whole library is read again, which can take a long ' +
      'time. Until then searches find fewer pages.',
    confirm_clear: 'Clear and read again',
    clear_failed: 'The index could not be cleared: {msg}',
    request_failed: 'Velmora could not do that ({msg}).',
    scan_label: 'Finding PDFs',
    scan_running_one: 'Looking for PDFs… 1 found',
    scan_running: 'Looking for PDFs… {n} found',
    scan_done_one: '1 PDF in the library',
    scan_done: '{n} PDFs in the library',
    index_label: 'Reading pages',
    index_running: '{done} of {total} files read',
    index_preparing: 'Preparing…',
    index_current: 'Reading {name}',
    index_eta: 'about {time} left',
    index_eta_soon: 'a few seconds left',
    index_batches: 'Pages become searchable 50 files at a time while this runs.',
    index_done: 'Every file has been read',
    index_stopped: 'Reading stopped after {done} of {total} files',
    index_stopping: 'Stopping…',
    index_idle: 'Search index ready',
    index_waiting: 'Looking for files to read…',
    ocr_label: 'Reading scanned pages',
    ocr_running: '{done} of {total} scanned pages read',
    ocr_waiting: 'Waits until the new files have been read',
    ocr_stopping: 'Stopping…',
    ocr_left_one: '1 scanned page waits to be read',
    ocr_left: '{n} scanned pages wait to be read',
    ocr_done_one: 'The text of 1 scanned page has been read',
    ocr_done: 'The text of {n} scanned pages has been read',
    ocr_start: 'Read scanned pages',
    ocr_stop: 'Stop reading scans',
    ocr_heading: 'Scanned pages',
    ocr_help:
      'Pages that are only an image (scanned books, photocopies, faxes) hold no text to search. ' +
      'Velmora can read their text itself, in the background once the other files have been ' +
      'read. Each page takes a few seconds.',
    ocr_enable: 'Read the text of scanned pages',
    ocr_languages: 'Languages on the scans',
    ocr_unavailable: 'This build of Velmora cannot read scanned pages.',
    health_unreadable_one: '1 file could not be read',
    health_unreadable: '{n} files could not be read',
    health_no_text_one: '1 scanned file has no text',
    health_no_text: '{n} scanned files have no text',
    health_partial_one: '1 file has text on only some pages',
    health_partial: '{n} files have text on only some pages',
    health_busy_one: '1 file is in use and is read later',
    health_busy: '{n} files are in use and are read later',
    health_unlisted_one: '1 folder could not be opened',
    health_unlisted: '{n} folders could not be opened',
    health_group_busy: 'In use by another program, or not to be read: read again later',
    health_group_unlisted: 'Folders that could not be opened',
    unlisted_reason: 'Velmora may not open this folder, or it went away while it was read',
    unlisted_removed_one: '1 document left the library with it',
    unlisted_removed: '{n} documents left the library with it',
    health_orphans_one:
      'The text of 1 page of a file that has left the library is still kept. Clearing the ' +
      'index removes it.',
    health_orphans:
      'The texts of {n} pages of files that have left the library are still kept. Clearing the ' +
      'index removes them.',
    watch_offer: 'Keep the library up to date as its folders change',
    watch_offer_on: 'Turn on',
    watch_offer_later: 'Not now',
    watch_heading: 'Keeping up to date',
    watch_help:
      'While Velmora runs it can follow its folders: PDFs you add, change, move or remove are in ' +
      'the library within seconds, without a rescan.',
    watch_enable: 'Keep the library up to date as its folders change',
    watch_state_one: 'Following 1 folder.',
    watch_state: 'Following {n} folders.',
    watch_polled_one:
      '1 folder is checked every few minutes instead (a network folder, or more folders than ' +
      'the system lets Velmora follow).',
    watch_polled:
      '{n} folders are checked every few minutes instead (network folders, or more folders than ' +
      'the system lets Velmora follow).',
    root_offline: 'Not found',
    offline_root_one: '{root} is not found: its document stays in the library',
    offline_root: '{root} is not found: its {n} documents stay in the library',
    offline_root_empty: '{root} is not found',
    root_removed_one: '{root} was not found: 1 document left the library with it',
    root_removed: '{root} was not found: {n} documents left the library with it',
    rescan_title: 'Rescan while folders are missing?',
    rescan_root_one: '{root}: 1 document',
    rescan_root: '{root}: {n} documents',
    rescan_text:
      'These folders are not found now: a drive may be unplugged, or a share out of reach. A ' +
      'rescan now takes their documents out of the library. Without one they stay listed and ' +
      'searchable, and nothing is read again when the folders are back.',
    rescan_anyway: 'Rescan and remove them',
    health_title: 'Files Velmora could not read',
    health_help:
      'Velmora found these files but could not read all of their text, so searches do not find ' +
      'it. Open a file to see it.',
    health_empty: 'Every file has been read.',
    health_group_needs_password: 'Locked with a password',
    health_group_damaged: 'Damaged',
    health_group_too_large: 'Too large to read',
    health_group_too_slow: 'Too slow to read',
    health_group_no_text: 'No text on any page',
    health_group_partial_text: 'Text on only some pages',
    reason_needs_password: 'Needs a password to be read',
    reason_damaged: 'Damaged',
    reason_too_large: 'Needs more memory than Velmora gives one file',
    reason_too_slow: 'A page took too long to read',
    reason_no_text: 'Scanned or drawn: no page has text',
    reason_partial_text_one: '1 scanned page without text',
    reason_partial_text: '{n} scanned pages without text',
    reason_recognised_one: 'text read on 1 page',
    reason_recognised: 'text read on {n} pages',
    results_label: 'Search results',
    results_summary: '{pages} in {docs}',
    results_summary_bounded: 'At least {pages} in {docs}',
    results_more: 'More documents',
    terms_phrases: 'Exact phrase: {list}',
    terms_excluded: 'Without: {list}',
    results_none: 'No page contains “{q}”.',
    results_none_help:
      'Check the spelling, or search for fewer words. Words may stand anywhere on a page; put a ' +
      'phrase in quotes to find it exactly, and a minus before a word to leave out its pages.',
    results_indexing: 'Pages are still being read, so more results may appear.',
    results_refresh: 'Search again',
    searching: 'Searching…',
    query_too_long:
      'This search is {n} characters long. A search can be up to {max} characters: shorten it ' +
      'to search.',
    search_failed: 'The search did not answer. Try again.',
    search_error: 'The search failed: {msg}',
    did_you_mean: 'Did you mean',
    found_by_fields: 'not on its pages',
    matched_name: 'In its name',
    matched_folders: 'Folder: {text}',
    matched_title: 'Title: {text}',
    matched_author: 'Author: {text}',
    matched_subject: 'Subject: {text}',
    matched_keywords: 'Keywords: {text}',
    page_n: 'Page {n}',
    pages_n_one: '1 page',
    pages_n: '{n} pages',
    preview_label: 'Page preview',
    preview_empty: 'Choose a result to see its page here.',
    open_document: 'Open document',
    back: 'Back',
    viewer_label: 'Document',
    hit_position: 'Hit {n} of {total}',
    hit_previous: 'Previous hit',
    hit_next: 'Next hit',
    fav_add: 'Add to favourites',
    fav_remove: 'Remove from favourites',
    favorites_empty: 'No favourites yet. Use the star beside a document to keep it here.',
    recent_empty: 'The documents you open appear here.',
    missing: 'No longer in the library',
    file_gone_title: 'This file is no longer there',
    file_gone_text:
      'It was moved or deleted, or the drive it is on is not connected. Rescan the folders to ' +
      'bring the library up to date.',
    stopped_title: 'Velmora has stopped',
    stopped_text:
      'Velmora is no longer running, so this window can be closed. Start Velmora again to go on.',
    language_name: 'English',
  },
  he: {
    skip_to_main: 'דילוג לאזור הראשי',
    search_label: 'חיפוש בטקסט הדפים',
    search_placeholder: 'חיפוש בכל הדפים…   / או Ctrl+K',
    tab_library: 'ספרייה',
    tab_favorites: 'מועדפים',
    tab_recent: 'אחרונים',
    filter_label: 'סינון מסמכים לפי שם',
    filter_placeholder: 'סינון לפי שם',
    library_tree: 'תיקיות ומסמכים בספרייה',
    docs_count_one: 'מסמך אחד',
    docs_count: '{n} מסמכים',
    filter_count: '{n} מתוך {total} מסמכים',
    filter_none: 'אין מסמך ששמו מכיל ”{q}“.',
    tree_empty: 'עדיין לא נמצאו קובצי PDF.',
    tree_waiting: 'הספרייה תופיע כאן אחרי הסריקה הראשונה.',
    library_loading: 'טוען את הספרייה…',
    library_failed: 'לא ניתן היה לטעון את הספרייה. סרקו מחדש את התיקיות כדי לבנות אותה שוב.',
    welcome_title: 'ברוכים הבאים ל־Velmora',
    welcome_text:
      'Velmora מרכזת את קובצי ה־PDF שלך בספרייה אחת שאפשר לחפש בה. בחרו תיקייה: Velmora תמצא כל ' +
      'PDF שבה ובתיקיות שמתחתיה, ותקרא את הדפים כדי שתוכלו לחפש בהם.',
    welcome_note: 'הקבצים נשארים במקומם. שום דבר אינו מועתק, מועבר או משתנה.',
    welcome_busy: 'הספרייה נבנית. אפשר לחפש ברגע שהדפים הראשונים נקראו.',
    no_pdfs_title: 'לא נמצאו קובצי PDF',
    no_pdfs_text:
      'בתיקיות הספרייה אין קובצי PDF. הוסיפו תיקייה אחרת, או סרקו מחדש אחרי שתשימו בהן קובצי ' +
      'PDF.',
    add_folder: 'הוספת תיקייה',
    add_another_folder: 'הוספת תיקייה נוספת',
    add_folder_busy: 'ממתין לחלון בחירת התיקייה…',
    folder_exists: 'התיקייה הזאת כבר נמצאת בספרייה.',
    home_title: 'הספרייה שלך',
    home_summary: '{docs} מתוך {folders}.',
    folders_count_one: 'תיקיית ספרייה אחת',
    folders_count: '{n} תיקיות ספרייה',
    home_hint:
      'הקלידו מילים בשדה החיפוש כדי למצוא אותן בכל דף ובכל סדר; ביטוי בין מירכאות נמצא בדיוק. ' +
      'מכל מקום מגיעים אליו ב־/ או ב־Ctrl+K.',
    home_recent: 'נפתחו לאחרונה',
    home_hint_reading: 'הדפים נקראים כעת. אפשר לחפש ברגע שהקבצים הראשונים נקראו.',
    settings: 'הגדרות',
    settings_title: 'הגדרות',
    folders_heading: 'תיקיות הספרייה',
    folders_help: 'Velmora מחפשת קובצי PDF בתיקיות האלה ובכל התיקיות שמתחתיהן.',
    no_folders: 'עדיין אין תיקיות.',
    remove: 'הסרה',
    remove_folder: 'הסרת {path} מהספרייה',
    theme_heading: 'ערכת צבעים',
    theme_system: 'לפי המערכת',
    theme_light: 'בהירה',
    theme_dark: 'כהה',
    theme_button: 'ערכת צבעים: {mode}',
    language_heading: 'שפה',
    index_heading: 'ספרייה ואינדקס',
    index_help:
      'סריקה מחדש מוצאת קובצי PDF חדשים, שהשתנו או שהוסרו, ואז קוראת את הדפים החדשים. ניקוי ' +
      'האינדקס קורא מחדש את כל הספרייה.',
    rescan: 'סריקה מחדש',
    index_start: 'קריאת קבצים חדשים',
    index_stop: 'עצירת הקריאה',
    clear_index: 'ניקוי האינדקס…',
    keyboard_heading: 'מקלדת',
    about_version: 'Velmora, גרסה {version}',
    key_search: 'מעבר לשדה החיפוש',
    key_move: 'מעבר בין התוצאות ובספרייה',
    key_open: 'פתיחת המסמך שנבחר',
    key_back: 'חזרה',
    key_fav: 'הוספה למועדפים או הסרה מהם',
    key_folder: 'פתיחה או סגירה של תיקייה',
    close: 'סגירה',
    cancel: 'ביטול',
    confirm_clear_title: 'לנקות את האינדקס?',
    confirm_clear_text:
      'כל טקסט הדפים יימחק והספרייה כולה תיקרא מחדש, וזה עשוי להימשך זמן רב. עד אז החיפוש ימצא ' +
      'פחות דפים.',
    confirm_clear: 'ניקוי וקריאה מחדש',
    clear_failed: 'לא ניתן היה לנקות את האינדקס: {msg}',
    request_failed: 'Velmora לא הצליחה לבצע את הפעולה ({msg}).',
    scan_label: 'איתור קובצי PDF',
    scan_running_one: 'מחפש קובצי PDF… נמצא אחד',
    scan_running: 'מחפש קובצי PDF… נמצאו {n}',
    scan_done_one: 'קובץ PDF אחד בספרייה',
    scan_done: '{n} קובצי PDF בספרייה',
    index_label: 'קריאת דפים',
    index_running: 'נקראו {done} מתוך {total} קבצים',
    index_preparing: 'בהכנה…',
    index_current: 'קורא את {name}',
    index_eta: 'נותרו כ־{time}',
    index_eta_soon: 'נותרו שניות ספורות',
    index_batches: 'בזמן הקריאה הדפים נעשים זמינים לחיפוש בכל פעם ש־50 קבצים נקראו.',
    index_done: 'כל הקבצים נקראו',
    index_stopped: 'הקריאה נעצרה אחרי {done} מתוך {total} קבצים',
    index_stopping: 'עוצר…',
    index_idle: 'אינדקס החיפוש מוכן',
    index_waiting: 'מחפש קבצים לקריאה…',
    ocr_label: 'קריאת דפים סרוקים',
    ocr_running: 'נקראו {done} מתוך {total} דפים סרוקים',
    ocr_waiting: 'ממתין עד שהקבצים החדשים ייקראו',
    ocr_stopping: 'עוצר…',
    ocr_left_one: 'דף סרוק אחד ממתין לקריאה',
    ocr_left: '{n} דפים סרוקים ממתינים לקריאה',
    ocr_done_one: 'הטקסט של דף סרוק אחד נקרא',
    ocr_done: 'הטקסט של {n} דפים סרוקים נקרא',
    ocr_start: 'קריאת הדפים הסרוקים',
    ocr_stop: 'עצירת קריאת הסריקות',
    ocr_heading: 'דפים סרוקים',
    ocr_help:
      'בדפים שהם רק תמונה (ספרים סרוקים, צילומים, פקסים) אין טקסט לחיפוש. Velmora יכולה לקרוא ' +
      'את הטקסט שלהם בעצמה, ברקע, אחרי שיתר הקבצים נקראו. כל דף אורך כמה שניות.',
    ocr_enable: 'קריאת הטקסט של דפים סרוקים',
    ocr_languages: 'השפות שבסריקות',
    ocr_unavailable: 'גרסה זו של Velmora אינה יכולה לקרוא דפים סרוקים.',
    health_unreadable_one: 'קובץ אחד לא נקרא',
    health_unreadable: '{n} קבצים לא נקראו',
    health_no_text_one: 'בקובץ סרוק אחד אין טקסט',
    health_no_text: 'ב־{n} קבצים סרוקים אין טקסט',
    health_partial_one: 'בקובץ אחד יש טקסט רק בחלק מהדפים',
    health_partial: 'ב־{n} קבצים יש טקסט רק בחלק מהדפים',
    health_busy_one: 'קובץ אחד בשימוש וייקרא מאוחר יותר',
    health_busy: '{n} קבצים בשימוש וייקראו מאוחר יותר',
    health_unlisted_one: 'תיקייה אחת לא נפתחה',
    health_unlisted: '{n} תיקיות לא נפתחו',
    health_group_busy: 'בשימוש בתוכנה אחרת, או שאין הרשאה לקרוא אותם: ייקראו שוב מאוחר יותר',
    health_group_unlisted: 'תיקיות שלא נפתחו',
    unlisted_reason: 'אין ל־Velmora הרשאה לפתוח את התיקייה, או שהיא נעלמה בזמן הקריאה',
    unlisted_removed_one: 'מסמך אחד יצא איתה מהספרייה',
    unlisted_removed: '{n} מסמכים יצאו איתה מהספרייה',
    health_orphans_one:
      'הטקסט של דף אחד מקובץ שיצא מהספרייה עדיין שמור. ניקוי האינדקס מסיר אותו.',
    health_orphans:
      'הטקסטים של {n} דפים מקבצים שיצאו מהספרייה עדיין שמורים. ניקוי האינדקס מסיר אותם.',
    watch_offer: 'לעדכן את הספרייה כשהתיקיות שלה משתנות',
    watch_offer_on: 'הפעלה',
    watch_offer_later: 'לא עכשיו',
    watch_heading: 'עדכון שוטף',
    watch_help:
      'כל עוד Velmora פועלת היא יכולה לעקוב אחרי התיקיות שלה: קובצי PDF שתוסיפו, תשנו, תעבירו ' +
      'או תמחקו יהיו בספרייה תוך שניות, בלי סריקה מחדש.',
    watch_enable: 'לעדכן את הספרייה כשהתיקיות שלה משתנות',
    watch_state_one: 'עוקבת אחרי תיקייה אחת.',
    watch_state: 'עוקבת אחרי {n} תיקיות.',
    watch_polled_one:
      'תיקייה אחת נבדקת במקום זאת כל כמה דקות (תיקיית רשת, או יותר תיקיות ממה שהמערכת ' +
      'מאפשרת ל־Velmora לעקוב).',
    watch_polled:
      '{n} תיקיות נבדקות במקום זאת כל כמה דקות (תיקיות רשת, או יותר תיקיות ממה שהמערכת ' +
      'מאפשרת ל־Velmora לעקוב).',
    root_offline: 'לא נמצאה',
    offline_root_one: '{root} לא נמצאה: המסמך שלה נשאר בספרייה',
    offline_root: '{root} לא נמצאה: {n} המסמכים שלה נשארים בספרייה',
    offline_root_empty: '{root} לא נמצאה',
    root_removed_one: '{root} לא נמצאה: מסמך אחד יצא איתה מהספרייה',
    root_removed: '{root} לא נמצאה: {n} מסמכים יצאו איתה מהספרייה',
    rescan_title: 'לסרוק מחדש כשתיקיות חסרות?',
    rescan_root_one: '{root}: מסמך אחד',
    rescan_root: '{root}: {n} מסמכים',
    rescan_text:
      'התיקיות האלה לא נמצאות כעת: אולי כונן נותק, או ששיתוף ברשת אינו זמין. סריקה מחדש עכשיו ' +
      'תוציא את המסמכים שלהן מהספרייה. בלעדיה הם נשארים ברשימה ואפשר לחפש בהם, ושום דבר לא ' +
      'ייקרא שוב כשהתיקיות יחזרו.',
    rescan_anyway: 'לסרוק מחדש ולהסיר אותם',
    health_title: 'קבצים ש־Velmora לא הצליחה לקרוא',
    health_help:
      'Velmora מצאה את הקבצים האלה אך לא הצליחה לקרוא את כל הטקסט שלהם, ולכן החיפוש אינו מוצא ' +
      'אותו. פתחו קובץ כדי לראות אותו.',
    health_empty: 'כל הקבצים נקראו.',
    health_group_needs_password: 'נעולים בסיסמה',
    health_group_damaged: 'פגומים',
    health_group_too_large: 'גדולים מכדי להיקרא',
    health_group_too_slow: 'איטיים מכדי להיקרא',
    health_group_no_text: 'אין טקסט באף דף',
    health_group_partial_text: 'טקסט רק בחלק מהדפים',
    reason_needs_password: 'נדרשת סיסמה כדי לקרוא אותו',
    reason_damaged: 'פגום',
    reason_too_large: 'דורש יותר זיכרון ממה ש־Velmora נותנת לקובץ אחד',
    reason_too_slow: 'קריאת אחד הדפים ארכה זמן רב מדי',
    reason_no_text: 'סרוק או מצויר: אין טקסט באף דף',
    reason_partial_text_one: 'דף סרוק אחד ללא טקסט',
    reason_partial_text: '{n} דפים סרוקים ללא טקסט',
    reason_recognised_one: 'הטקסט נקרא בדף אחד',
    reason_recognised: 'הטקסט נקרא ב־{n} דפים',
    results_label: 'תוצאות החיפוש',
    results_summary: '{pages} ב־{docs}',
    results_summary_bounded: 'לפחות {pages} ב־{docs}',
    results_more: 'מסמכים נוספים',
    terms_phrases: 'ביטוי מדויק: {list}',
    terms_excluded: 'בלי: {list}',
    results_none: 'אף דף אינו מכיל ”{q}“.',
    results_none_help:
      'בדקו את האיות, או חפשו פחות מילים. המילים יכולות להופיע בכל מקום בדף; ביטוי בין מירכאות ' +
      'נמצא בדיוק כפי שהוא, ומינוס לפני מילה משמיט את הדפים שבהם היא מופיעה.',
    results_indexing: 'הדפים עדיין נקראים, ולכן ייתכנו תוצאות נוספות.',
    results_refresh: 'חיפוש חוזר',
    searching: 'מחפש…',
    query_too_long:
      'החיפוש הזה ארוך {n} תווים. חיפוש יכול להכיל עד {max} תווים: קצרו אותו כדי לחפש.',
    search_failed: 'החיפוש לא ענה. נסו שוב.',
    search_error: 'החיפוש נכשל: {msg}',
    did_you_mean: 'אולי התכוונתם:',
    found_by_fields: 'לא בעמודיו',
    matched_name: 'בשמו',
    matched_folders: 'תיקייה: {text}',
    matched_title: 'כותרת: {text}',
    matched_author: 'מחבר: {text}',
    matched_subject: 'נושא: {text}',
    matched_keywords: 'מילות מפתח: {text}',
    page_n: 'עמוד {n}',
    pages_n_one: 'עמוד אחד',
    pages_n: '{n} עמודים',
    preview_label: 'תצוגה מקדימה של הדף',
    preview_empty: 'בחרו תוצאה כדי לראות כאן את הדף שלה.',
    open_document: 'פתיחת המסמך',
    back: 'חזרה',
    viewer_label: 'מסמך',
    hit_position: 'מופע {n} מתוך {total}',
    hit_previous: 'המופע הקודם',
    hit_next: 'המופע הבא',
    fav_add: 'הוספה למועדפים',
    fav_remove: 'הסרה מהמועדפים',
    favorites_empty: 'אין עדיין מועדפים. לחצו על הכוכב שליד מסמך כדי לשמור אותו כאן.',
    recent_empty: 'המסמכים שתפתחו יופיעו כאן.',
    missing: 'כבר לא בספרייה',
    file_gone_title: 'הקובץ כבר אינו שם',
    file_gone_text:
      'הוא הועבר או נמחק, או שהכונן שהוא נמצא בו אינו מחובר. סרקו מחדש את התיקיות כדי לעדכן את ' +
      'הספרייה.',
    stopped_title: 'Velmora הפסיקה לפעול',
    stopped_text:
      'Velmora אינה פועלת עוד, ולכן אפשר לסגור את החלון. הפעילו את Velmora מחדש כדי להמשיך.',
    language_name: 'עברית',
  },
};

export const languages = Object.keys(texts);
let current = 'en';
const listeners = [];

// The interface language this browser asks for first, if Velmora has it; otherwise English.
export function preferred_language() {
  for (const tag of navigator.languages || [navigator.language || 'en']) {
    const base = String(tag).toLowerCase().split('-')[0];
    if (base === 'iw') return 'he';
    if (texts[base]) return base;
  }
  return 'en';
}

export function language() { return current; }

export function format_number(n) {
  return new Intl.NumberFormat(current).format(n);
}

// The text for key, its {placeholders} filled from values; numbers are written the language's way.
export function t(key, values = {}) {
  const table = texts[current];
  let chosen = key;
  if (typeof values.n === 'number') {
    const rule = new Intl.PluralRules(current).select(values.n);
    if (table[`${key}_${rule}`] !== undefined) chosen = `${key}_${rule}`;
  }
  const text = table[chosen] ?? texts.en[chosen] ?? key;
  return text.replace(/\{(\w+)\}/g, (_, name) => {
    const value = values[name];
    if (value === undefined) return '';
    return typeof value === 'number' ? format_number(value) : String(value);
  });
}

// A duration such as "3 minutes" in the current language.
export function format_duration(seconds) {
  const unit = (value, name) => new Intl.NumberFormat(current,
    { style: 'unit', unit: name, unitDisplay: 'long' }).format(value);
  if (seconds < 60) return unit(Math.max(5, Math.ceil(seconds / 5) * 5), 'second');
  if (seconds < 3600) return unit(Math.round(seconds / 60), 'minute');
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.round((seconds % 3600) / 60);
  return minutes ? `${unit(hours, 'hour')} ${unit(minutes, 'minute')}` : unit(hours, 'hour');
}

// Below this many seconds left, the time is not worth a number.
const SOON_SECONDS = 10;

// The time left of a run, such as "about 3 minutes left", in the current language.
export function eta_text(seconds) {
  if (seconds < SOON_SECONDS) return t('index_eta_soon');
  return t('index_eta', { time: format_duration(seconds) });
}

// Fills every element that names a text key: data-i18n (its text), data-i18n-placeholder,
// data-i18n-label (aria-label) and data-i18n-title.
export function translate_tree(root) {
  for (const el of root.querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n);
  for (const el of root.querySelectorAll('[data-i18n-placeholder]')) {
    el.placeholder = t(el.dataset.i18nPlaceholder);
  }
  for (const el of root.querySelectorAll('[data-i18n-label]')) {
    el.setAttribute('aria-label', t(el.dataset.i18nLabel));
  }
  for (const el of root.querySelectorAll('[data-i18n-title]')) el.title = t(el.dataset.i18nTitle);
}

// Switches the whole page to lang: texts, the lang attribute and the writing direction.
export function set_language(lang) {
  current = texts[lang] ? lang : 'en';
  const html = document.documentElement;
  html.lang = current;
  html.dir = current === 'he' ? 'rtl' : 'ltr';
  translate_tree(document);
  for (const listener of listeners) listener(current);
}

export function on_language_change(listener) { listeners.push(listener); }

export function language_name(lang) { return texts[lang].language_name; }
