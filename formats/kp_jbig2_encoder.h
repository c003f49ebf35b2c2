// JBIG2 encoder for the JBIG2 writer: 1-bit Leptonica images in, JBIG2
// segment data out, either as a complete file ("full headers": file header,
// end-of-page and end-of-file segments) or in the embedded form that PDF
// uses (page segments only; a symbol dictionary as a separate global
// stream).
//
// Two codings:
// - generic region: EncodeGeneric codes one page losslessly with template 0;
// - symbol coding: a SymbolEncoder collects pages, sorts their connected
//   components into classes with Leptonica's correlation classifier, then
//   writes one symbol dictionary for all pages (CompletePages) and one text
//   region per page (ProducePage). A page decodes to the classes'
//   templates placed over its components: lossy where the classifier
//   groups shapes that differ, exact where shapes repeat exactly.
//
// Image bits are coded as they are, 1 = black (a colormap is not consulted).
// Every block returned is malloc'd; the caller releases it with std::free.
// Nothing here reports through the error state or prints; failures give
// NULL or false. No state is shared: separate encoders may run on separate
// threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct Boxa;
struct JbClasser;
struct Pix;
struct Pixa;

namespace kovela::jbig2 {

class ByteBuffer;

// A one-page generic-region encoding of a 1-bit image. Full headers: a JBIG2
// file (file header for one page, page information, immediate generic
// region, end of page, end of file); otherwise the embedded page data (page
// information and generic region). The page information takes xres and
// yres unchanged; 0 (or less) takes the image's own resolution.
// `typicalPrediction` turns on TPGDON (duplicate-line removal). NULL for an
// image that is not 1 bit deep or has no pixels, or when memory runs out.
uint8_t *EncodeGeneric(Pix *bitmap, bool fullHeaders, int32_t xres, int32_t yres,
                       bool typicalPrediction, size_t *length);

class SymbolEncoder {
public:
    // classThreshold: the correlation a component needs to join a class,
    // 0.4 to 0.98; weight: Leptonica's correction of the threshold for heavy
    // components, 0 to 1. xres, yres: the resolution ProducePage writes when
    // it is given -1; 0 there means each page's own. refineLevel must be
    // negative: refinement coding is not offered. NULL when a parameter is
    // out of range or memory runs out.
    static std::unique_ptr<SymbolEncoder> Create(float classThreshold, float weight, int32_t xres,
                                                 int32_t yres, bool fullHeaders,
                                                 int32_t refineLevel);
    ~SymbolEncoder();
    SymbolEncoder(const SymbolEncoder &) = delete;
    SymbolEncoder &operator=(const SymbolEncoder &) = delete;

    // Classifies the components of a 1-bit page; the image is not kept.
    // False for an image that is not 1 bit deep or has no pixels, after
    // CompletePages, or when memory runs out.
    bool AddPage(Pix *page);

    // The symbol dictionary of all pages added (segment 0, page association
    // 0, every symbol exported), after a file header when full headers.
    // Once only; pages can no longer be added afterwards.
    uint8_t *CompletePages(size_t *length);

    // Page `page` (0 = the first added) after CompletePages: page
    // information, a text region placing the page's symbols and, with full
    // headers, end of page and after the last page end of file. Embedded
    // page segments carry page association 1, as PDF expects of every page
    // stream. xres/yres -1: the resolution given to Create, or the page's
    // own when that is 0; other values are written as given.
    uint8_t *ProducePage(int32_t page, int32_t xres, int32_t yres, size_t *length);

    int32_t pageCount() const { return static_cast<int32_t>(pages_.size()); }

    // The page that the encoding of `page` decodes to: every component's
    // class template at its placement. A new 1-bit image (pixDestroy it), or
    // NULL. For checks and diagnostics.
    Pix *RenderPage(int32_t page) const;

private:
    struct Instance {
        uint32_t symbol;  // class number
        int32_t x;        // top-left corner of the template on the page
        int32_t y;
    };
    struct PageRecord {
        int32_t width;
        int32_t height;
        int32_t xres;
        int32_t yres;
        std::vector<Instance> instances;
    };
    struct Symbol {
        Pix *bitmap;  // the class template without Leptonica's border
        float centroidX;
        float centroidY;
    };

    SymbolEncoder() = default;
    bool PlaceComponents(Boxa *boxa, Pixa *pixa, int32_t firstClassEntry, PageRecord &record);
    bool AddSymbol(int32_t cls, int32_t width, int32_t height);
    void PutTextRegion(ByteBuffer &out, uint32_t number, uint32_t association,
                       const PageRecord &record, bool lastPage) const;

    JbClasser *classer_ = nullptr;
    int32_t *centroidTable_ = nullptr;
    int32_t *sumTable_ = nullptr;
    bool fullHeaders_ = false;
    int32_t xres_ = 0;
    int32_t yres_ = 0;
    bool complete_ = false;
    bool broken_ = false;  // a failed AddPage left the classifier out of step
    std::vector<PageRecord> pages_;
    std::vector<Symbol> symbols_;
    std::vector<uint32_t> symbolIds_;  // class number -> ID in the dictionary
};

}  // namespace kovela::jbig2
