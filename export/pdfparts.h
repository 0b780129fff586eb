#pragma once
// The pieces of the PDF writer, for the writer itself and its tests: the transcript and the
// declaration as styled text, the cover page, and the page furniture.

#include "typesetter.h"

namespace trovane::pdf {

// The page: US Letter, and the rectangle declaration and transcript text fills.
inline constexpr double pageWidth = 612;
inline constexpr double pageHeight = 792;
inline const QRectF textRect{54, 72, 504, 640};

// Every message of the document in order; empty for a document without messages. Pictures become
// cells read from their headers only; nothing is decoded here.
StyledText buildTranscript(const ExportDocument& document);
// The line (ending in a line break) or the picture standing for one attachment; with an
// `annexNumber` above 0 the line, or a caption under the picture, names its entry in the annex.
void appendAttachment(StyledText& text,
                      const Attachment& attachment,
                      const ExportDocument& document,
                      const Font& font,
                      const ParagraphStyle& bodyParagraph,
                      int annexNumber = 0);
// A text taken from the database with control characters (line breaks among them) shown as
// U+FFFD: a name must not start a line of its own that would read as part of the record.
QString visibleText(QString text);
// The declaration of authenticity in the document's chosen form.
StyledText buildDeclaration(const ExportDocument& document, const Typesetter& typesetter);

// The earliest and the latest date of the messages; absent when none has a date. Invalid dates
// count as the earliest (they sort first), unless only valid ones are asked for.
enum class DatesCounted { all, validOnly };
std::optional<std::pair<Instant, Instant>> dateBounds(const QList<Message>& messages,
                                                      DatesCounted counted = DatesCounted::all);

// Draws the cover onto the current page; `totalPages` counts every page of the PDF.
void drawCover(cairo_t* cr, const ExportDocument& document, int totalPages, const Typesetter& typesetter);
// The conversation's title at the top of a transcript page, over a thin rule; `right`, when not
// empty, right-aligned on the same line (the time zone of the page's times).
void drawHeader(cairo_t* cr, const QString& title, const Typesetter& typesetter, const QString& right = {});
// "Page N of M" centred at the bottom; the Bates label, when given, right-aligned to x 558. A label
// that would reach the page text moves it to the left margin and, when still too long, is set
// smaller; it is never shortened.
void drawFooter(cairo_t* cr,
                int pageNumber,
                int totalPages,
                const std::optional<QString>& bates,
                const Typesetter& typesetter);
// Decodes the picture (downsampled to its maxPixel, upright) and draws it into its cell with the
// lower-left corner at (x, baseline). A picture that cannot be opened or decoded is left out.
void drawPicture(cairo_t* cr, const ImageCell& cell, double x, double baseline, const Typesetter& typesetter);
// The same with the picture already prepared (see PictureDecoder).
struct PreparedPicture;
void drawPicture(cairo_t* cr,
                 const ImageCell& cell,
                 const PreparedPicture& prepared,
                 double x,
                 double baseline,
                 const Typesetter& typesetter);

} // namespace trovane::pdf
