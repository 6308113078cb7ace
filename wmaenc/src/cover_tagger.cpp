/*
 * Reopens a finished Opus or ASF file with TagLib, adds the cover as a front-cover picture and
 * saves the file in place. addCover picks the helper for the container. Each helper returns false
 * when TagLib cannot parse the file, has it read-only or gives no tag; otherwise it returns
 * whether the save succeeded.
 */
#include "cover_tagger.h"

#include <taglib/asffile.h>
#include <taglib/asfpicture.h>
#include <taglib/asftag.h>
#include <taglib/flacpicture.h>
#include <taglib/opusfile.h>
#include <taglib/tbytevector.h>
#include <taglib/xiphcomment.h>

#include <memory>

namespace daskoro {
namespace {

TagLib::ByteVector bytes(const std::vector<uint8_t>& data) {
    return TagLib::ByteVector(reinterpret_cast<const char*>(data.data()),
                              static_cast<unsigned int>(data.size()));
}

bool addToOpus(const std::string& path, const Cover& cover) {
    // The false argument skips reading audio properties, since only the tag is touched.
    TagLib::Ogg::Opus::File file(path.c_str(), false);
    if (!file.isValid() || file.readOnly() || file.tag() == nullptr)
        return false;
    auto picture = std::make_unique<TagLib::FLAC::Picture>();
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setMimeType(TagLib::String(cover.mimeType, TagLib::String::UTF8));
    picture->setData(bytes(cover.data));
    file.tag()->addPicture(picture.release());  // the comment owns it now
    return file.save();
}

bool addToAsf(const std::string& path, const Cover& cover) {
    TagLib::ASF::File file(path.c_str(), false);
    if (!file.isValid() || file.readOnly() || file.tag() == nullptr)
        return false;
    TagLib::ASF::Picture picture;
    picture.setType(TagLib::ASF::Picture::FrontCover);
    picture.setMimeType(TagLib::String(cover.mimeType, TagLib::String::UTF8));
    picture.setPicture(bytes(cover.data));
    // Added rather than set, so any picture already in the file stays beside this one.
    file.tag()->addAttribute("WM/Picture", TagLib::ASF::Attribute(picture));
    return file.save();
}

}  // namespace

bool addCover(const std::string& path, CoverContainer container, const Cover& cover) {
    // Any container other than OggOpus takes the ASF path.
    return container == CoverContainer::OggOpus ? addToOpus(path, cover) : addToAsf(path, cover);
}

}  // namespace daskoro
