// libheif's objects, each released by its own function when its owner goes.
#pragma once

#include <libheif/heif.h>

#include <memory>

namespace tovincli {

// Each deleter calls libheif's own release or free function for its type, so the unique_ptr
// aliases below free the object when their owner is destroyed or reset. A null pointer never
// reaches a deleter, since unique_ptr skips the call for null.
struct HeifContextDeleter {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HeifHandleDeleter {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct HeifImageDeleter {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct HeifEncoderDeleter {
    void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
};
struct HeifNclxDeleter {
    void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};
// The options are freed with libheif's function rather than delete, because libheif allocates
// them.
struct HeifOptionsDeleter {
    void operator()(heif_encoding_options* options) const { heif_encoding_options_free(options); }
};

using HeifContext = std::unique_ptr<heif_context, HeifContextDeleter>;
using HeifHandle = std::unique_ptr<heif_image_handle, HeifHandleDeleter>;
using HeifImage = std::unique_ptr<heif_image, HeifImageDeleter>;
using HeifEncoder = std::unique_ptr<heif_encoder, HeifEncoderDeleter>;
using HeifNclx = std::unique_ptr<heif_color_profile_nclx, HeifNclxDeleter>;
using HeifEncodingOptions = std::unique_ptr<heif_encoding_options, HeifOptionsDeleter>;

}  // namespace tovincli
