#include "epub/opf_patterns.h"

#include "common/utf8.h"

namespace shelvix::epub {
namespace {

using Step = PatternSearch::Step;
constexpr auto npos = std::string_view::npos;

// No literal holds '>' or starts with a quote: the matcher relies on both.
constexpr Step container_opf_path[] = {{"full-path=\"", false, true}};
constexpr Step meta_cover_id[] = {
    {"<meta", false, false}, {"name=\"cover\"", true, false}, {"content=\"", true, true}};
constexpr Step cover_image_property_id[] = {
    {"<item", false, false}, {"id=\"", true, true}, {"properties=\"cover-image\"", true, false}};
constexpr Step manifest_item_id_then_href[] = {
    {"<item", false, false}, {"id=\"", true, true}, {"href=\"", true, true}};
constexpr Step manifest_item_href_then_id[] = {
    {"<item", false, false}, {"href=\"", true, true}, {"id=\"", true, true}};

std::span<const Step> steps_of(Pattern pattern) {
    switch (pattern) {
        case Pattern::container_opf_path: return container_opf_path;
        case Pattern::meta_cover_id: return meta_cover_id;
        case Pattern::cover_image_property_id: return cover_image_property_id;
        case Pattern::manifest_item_id_then_href: return manifest_item_id_then_href;
        case Pattern::manifest_item_href_then_id: return manifest_item_href_then_id;
    }
    return {};
}

std::size_t groups_before(std::span<const Step> steps, std::size_t step) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < step; ++i) n += steps[i].capture ? 1 : 0;
    return n;
}

}  // namespace

PatternSearch::PatternSearch(Pattern pattern, std::string_view text)
    : steps_(steps_of(pattern)),
      text_(text),
      last_quote_(text.rfind('"')),
      last_region_(npos),
      last_best_(npos) {}

std::optional<PatternMatch> PatternSearch::next() {
    const Step& head = steps_[0];
    const bool gap_after_head = steps_.size() > 1 && steps_[1].gap_before;
    while (next_from_ <= text_.size()) {
        const std::size_t start = text_.find(head.literal, next_from_);
        if (start == npos) break;
        PatternMatch match;
        match.begin = start;
        if (match_steps(0, start, match)) {
            next_from_ = match.end;
            return match;
        }
        // A later start before the same '>' only has fewer choices for the
        // gap and fails as well.
        next_from_ = gap_after_head ? region_end(start + head.literal.size()) + 1 : start + 1;
    }
    next_from_ = text_.size() + 1;
    return std::nullopt;
}

// Steps from `step` on matched at pos; fills the groups and the end.
bool PatternSearch::match_steps(std::size_t step, std::size_t pos, PatternMatch& match) {
    if (step == steps_.size()) {
        match.end = pos;
        return true;
    }
    const Step& s = steps_[step];
    std::string_view* group = s.capture ? &match.groups[groups_before(steps_, step)] : nullptr;
    if (!s.gap_before) {
        if (text_.compare(pos, s.literal.size(), s.literal) != 0) return false;
        const std::size_t end = step_end(s, pos, group);
        return end != npos && match_steps(step + 1, end, match);
    }

    // [^>]* runs up to the next '>' at most; the longest gap is tried first.
    const std::size_t limit = region_end(pos);
    if (step + 1 == steps_.size()) {
        const std::size_t at = last_step_start(pos, limit);
        if (at == npos) return false;
        match.end = step_end(s, at, group);
        return true;
    }
    if (limit - pos < s.literal.size()) return false;
    std::size_t from = limit - s.literal.size();
    while (true) {
        const std::size_t at = text_.rfind(s.literal, from);
        if (at == npos || at < pos) return false;
        const std::size_t end = step_end(s, at, group);
        if (end != npos && match_steps(step + 1, end, match)) return true;
        if (at == pos) return false;
        from = at - 1;
    }
}

// Where the step whose literal lies at `at` ends (past the closing quote when
// it captures), or npos when ([^"]+)" cannot follow.
std::size_t PatternSearch::step_end(const Step& step, std::size_t at,
                                    std::string_view* group) const {
    const std::size_t after = at + step.literal.size();
    if (!step.capture) return after;
    if (after >= text_.size() || text_[after] == '"') return npos;
    if (last_quote_ == npos || last_quote_ < after) return npos;
    const std::size_t quote = text_.find('"', after);
    if (group) *group = text_.substr(after, quote - after);
    return quote + 1;
}

// The first '>' at or after pos, or the text's end.
std::size_t PatternSearch::region_end(std::size_t pos) {
    if (pos >= gt_from_ && pos <= gt_at_) return gt_at_;
    gt_from_ = pos;
    gt_at_ = text_.find('>', pos);
    if (gt_at_ == npos) gt_at_ = text_.size();
    return gt_at_;
}

// The rightmost start in [low, limit) where the last step matches, or npos.
// Every start tried for one '>' is remembered, so the gaps of many candidate
// starts before the same '>' are searched once in all.
std::size_t PatternSearch::last_step_start(std::size_t low, std::size_t limit) {
    const Step& s = steps_.back();
    if (limit != last_region_) {
        last_region_ = limit;
        last_best_ = npos;
        last_low_ = limit >= s.literal.size() ? limit - s.literal.size() + 1 : 0;
    }
    if (last_best_ != npos) return last_best_ >= low ? last_best_ : npos;
    while (last_low_ > low) {
        const std::size_t at = text_.rfind(s.literal, last_low_ - 1);
        if (at == npos || at < low) {
            last_low_ = at == npos ? 0 : at + 1;
            return npos;
        }
        last_low_ = at;
        if (step_end(s, at, nullptr) != npos) {
            last_best_ = at;
            return at;
        }
    }
    return npos;
}

std::optional<std::string> first_capture(Pattern pattern, std::string_view text) {
    PatternSearch search(pattern, text);
    const auto match = search.next();
    if (!match) return std::nullopt;
    return std::string(utf8::trim(match->groups[0]));
}

}  // namespace shelvix::epub
