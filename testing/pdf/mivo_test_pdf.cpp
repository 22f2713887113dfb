/*
 * Builds the whole PDF in one string, appending objects and noting the offset of each for the
 * cross-reference table at the end. MakeTestPdf fixes the object numbers by formula, because pages
 * refer to objects written after them. For each page it takes drawing operators from ContentStream
 * and image samples from ImageSamples and Deflate, and with encryption passes both through Rc4
 * under a key from ObjectKey. MakeSecurity must run before that, since those keys start from its
 * file key. The linearization fields are filled in last, when the offsets are known.
 */
#include "testing/pdf/mivo_test_pdf.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace mivo_testing {

namespace {

// PadPassword fills short passwords from this table, and MakeSecurity encrypts it whole to get /U.
// Readers use the same 32 bytes, so a changed byte would make them reject the password.
const uint8_t kPasswordPad[32] = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
    0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
    0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// Fixed file identifier: the same pages always give the same bytes.
const char kFileId[] = "mivo-test-pdf-id";  // 16 bytes

std::string Md5(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(),
                  nullptr)) {
    throw std::runtime_error("MD5 failed");
  }
  return std::string(reinterpret_cast<char*>(digest), length);
}

// RC4 is written out here: OpenSSL 3 keeps it in its legacy provider.
std::string Rc4(const std::string& key, const std::string& data) {
  uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  // The key must not be empty, as the index is taken modulo its size. Running the function again
  // with the same key undoes it, and the output is as long as the input.
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + static_cast<uint8_t>(key[i % key.size()])) & 0xFF;
    std::swap(s[i], s[j]);
  }
  std::string out(data);
  for (size_t n = 0, i = 0, j = 0; n < out.size(); ++n) {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    std::swap(s[i], s[j]);
    out[n] = static_cast<char>(out[n] ^ s[(s[i] + s[j]) & 0xFF]);
  }
  return out;
}

std::string PadPassword(const std::string& password) {
  std::string padded = password.substr(0, 32);
  // Appends nothing when the password already fills 32 bytes; "abc" gets the first 29 bytes of the
  // table, and an empty password becomes the whole table.
  padded.append(reinterpret_cast<const char*>(kPasswordPad),
                32 - padded.size());
  return padded;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string Number(double value) {
  char text[32];
  // PDF numbers have no exponent form, hence the fixed three decimals: 128 / 255.0 becomes
  // "0.502".
  snprintf(text, sizeof(text), "%.3f", value);
  return text;
}

struct Security {
  std::string file_key;  // 5 bytes
  std::string o, u;
  int32_t p = 0;
};

// The order matters: /O goes into the seed of the file key, and the file key then encrypts the
// padding table to give /U.
Security MakeSecurity(const TestPdfEncryption& encryption) {
  Security security;
  const std::string owner = encryption.owner_password.empty()
                                ? encryption.user_password
                                : encryption.owner_password;
  security.o = Rc4(Md5(PadPassword(owner)).substr(0, 5),
                   PadPassword(encryption.user_password));
  security.p = encryption.permissions;
  std::string seed = PadPassword(encryption.user_password) + security.o;
  const uint32_t p = static_cast<uint32_t>(security.p);
  // Low byte first: -4 is 0xFFFFFFFC and adds FC FF FF FF.
  for (int i = 0; i < 4; ++i) seed += static_cast<char>((p >> (8 * i)) & 0xFF);
  // The trailer's /ID must carry these same bytes, or a reader derives another key.
  seed += kFileId;
  security.file_key = Md5(seed).substr(0, 5);
  security.u = Rc4(security.file_key,
                   std::string(reinterpret_cast<const char*>(kPasswordPad), 32));
  return security;
}

// Gives each object its own key. The 5-byte file key, the object number's three low bytes, lowest
// first (260 adds 04 01 00), and two generation bytes are hashed, and 5 + 5 = 10 bytes of the
// digest are kept.
std::string ObjectKey(const Security& security, int object) {
  std::string seed = security.file_key;
  for (int i = 0; i < 3; ++i) seed += static_cast<char>((object >> (8 * i)) & 0xFF);
  seed += std::string(2, '\0');  // generation 0
  return Md5(seed).substr(0, security.file_key.size() + 5);
}

// The samples of `image`: 8-bit RGB rows, top row first.
std::string ImageSamples(const TestPdfImage& image) {
  const int w = image.pixel_width, h = image.pixel_height;
  std::string samples(static_cast<size_t>(w) * h * 3, '\0');
  size_t at = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Squares of 4 x 4 pixels alternate: x = 4, y = 0 gives 1 and so 24, while x = 4, y = 4
      // gives 2 and so 0.
      const int checker = ((x / 4 + y / 4) & 1) ? 24 : 0;
      // Before the checker, the gradient runs from 0 to 255 at the last column; max keeps an image
      // one pixel wide from dividing by zero.
      samples[at++] = static_cast<char>((x * 255 / std::max(w - 1, 1)) ^ checker);
      samples[at++] = static_cast<char>((y * 255 / std::max(h - 1, 1)) ^ checker);
      samples[at++] = static_cast<char>(((x + y) & 0xFF) ^ checker);
    }
  }
  return samples;
}

std::string Deflate(const std::string& data) {
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  std::string out(length, '\0');
  if (compress2(reinterpret_cast<Bytef*>(&out[0]), &length,
                reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), 6) != Z_OK) {
    throw std::runtime_error("deflate failed");
  }
  out.resize(length);
  return out;
}

std::string ContentStream(const TestPdfPage& page, std::string* extGStates) {
  std::string content;
  int stateIndex = 0;
  for (const TestPdfShape& shape : page.shapes) {
    if (shape.points.size() < 3) continue;
    content += "q\n";
    if (shape.opacity < 1.0) {
      // The caller puts these entries into the page's /ExtGState; the digits after G keep them
      // apart from its own /GB.
      const std::string name = "G" + std::to_string(stateIndex++);
      *extGStates += "/" + name + " << /ca " + Number(shape.opacity) +
                     " /CA " + Number(shape.opacity) + " >> ";
      content += "/" + name + " gs\n";
    }
    content += Number(shape.color.r / 255.0) + " " +
               Number(shape.color.g / 255.0) + " " +
               Number(shape.color.b / 255.0) + " rg\n";
    for (size_t i = 0; i < shape.points.size(); ++i) {
      // PDF's y axis points up: on a page 540 high, y = 10 becomes 530.000.
      content += Number(shape.points[i].first) + " " +
                 Number(page.height - shape.points[i].second) +
                 (i == 0 ? " m\n" : " l\n");
    }
    content += "h f\nQ\n";
  }
  for (size_t i = 0; i < page.images.size(); ++i) {
    const TestPdfImage& image = page.images[i];
    // An image fills the unit square, which this matrix scales and moves by its lower-left corner:
    // page height 540, y 100 and height 50 give 390.
    content += "q " + Number(image.width) + " 0 0 " + Number(image.height) +
               " " + Number(image.x) + " " +
               Number(page.height - image.y - image.height) + " cm /Im" +
               std::to_string(i) + " Do Q\n";
  }
  return content;
}

}  // namespace

TestPdfShape MakeRect(double x, double y, double width, double height,
                      TestPdfColor color, double opacity) {
  TestPdfShape shape;
  shape.points = {{x, y}, {x + width, y}, {x + width, y + height},
                  {x, y + height}};
  shape.color = color;
  shape.opacity = opacity;
  return shape;
}

std::string MakeTestPdf(const std::vector<TestPdfPage>& pages,
                        const TestPdfEncryption* encryption,
                        size_t minimumSize, bool linearizationHeader) {
  Security security;
  if (encryption != nullptr) security = MakeSecurity(*encryption);

  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;  // offsets[i]: object i + 1
  auto begin = [&](int object) {
    // Objects are not written in number order, so the vector grows to the highest number so far
    // and each slot is filled when its object comes.
    if (offsets.size() < static_cast<size_t>(object)) {
      offsets.resize(static_cast<size_t>(object));
    }
    offsets[static_cast<size_t>(object - 1)] = out.size();
    out += std::to_string(object) + " 0 obj\n";
  };

  const int count = static_cast<int>(pages.size());
  // The linearization dictionary and its hint stream take the two numbers
  // after every other object; their values are written once the file is
  // complete, into fields of fixed width.
  const int linearization = 3 + 2 * count + (encryption != nullptr ? 1 : 0);
  // Ten characters, as many as %010zu writes for the offsets, so filling the fields in later moves
  // nothing behind them.
  const std::string kField(10, '#');
  size_t hintStart = 0, hintEnd = 0;
  if (linearizationHeader) {
    begin(linearization);
    out += "<< /Linearized 1 /L " + kField + " /H [" + kField + " " + kField +
           "] /O 3 /E " + kField + " /N " + std::to_string(count) + " /T " +
           kField + " >>\nendobj\n";
    hintStart = out.size();
    begin(linearization + 1);
    out += "<< /Length 8 >>\nstream\nnothing!\nendstream\nendobj\n";
    hintEnd = out.size();
  }
  if (minimumSize > 0) out += "%" + std::string(minimumSize, 'p') + "\n";
  begin(1);
  out += "<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  begin(2);
  out += "<< /Type /Pages /Kids [";
  for (int i = 0; i < count; ++i) out += std::to_string(3 + 2 * i) + " 0 R ";
  out += "] /Count " + std::to_string(count) + " >>\nendobj\n";
  // Images take the numbers after every other object.
  int nextObject = 3 + 2 * count + (encryption != nullptr ? 1 : 0) +
                   (linearizationHeader ? 2 : 0);
  for (int i = 0; i < count; ++i) {
    const TestPdfPage& page = pages[static_cast<size_t>(i)];
    const int pageObject = 3 + 2 * i;
    const int contentObject = pageObject + 1;
    std::string extGStates;
    std::string content = ContentStream(page, &extGStates);
    begin(pageObject);
    out += "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " +
           Number(page.width) + " " + Number(page.height) + "] /Contents " +
           std::to_string(contentObject) + " 0 R ";
    out += "/Resources << ";
    if (page.screen_blend) {
      extGStates += "/GB << /BM /Screen >> ";
      content = "/GB gs\n" + content;
    }
    if (!extGStates.empty()) out += "/ExtGState << " + extGStates + ">> ";
    // The page names its images before they are written, so the loop below must number them in the
    // same order. With two pages, encryption and linearization, the first image is object 10: 3 to
    // 6 are pages and contents, 7 encryption, 8 and 9 linearization.
    const int firstImage = nextObject;
    if (!page.images.empty()) {
      out += "/XObject << ";
      for (size_t n = 0; n < page.images.size(); ++n) {
        out += "/Im" + std::to_string(n) + " " +
               std::to_string(firstImage + static_cast<int>(n)) + " 0 R ";
      }
      out += ">> ";
    }
    out += ">> >>\nendobj\n";
    if (encryption != nullptr) {
      content = Rc4(ObjectKey(security, contentObject), content);
    }
    begin(contentObject);
    out += "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
           content + "\nendstream\nendobj\n";
    for (const TestPdfImage& image : page.images) {
      const int imageObject = nextObject++;
      // Compressed first, then encrypted, because a reader decrypts a stream before it applies the
      // filter.
      std::string samples = Deflate(ImageSamples(image));
      if (encryption != nullptr) {
        samples = Rc4(ObjectKey(security, imageObject), samples);
      }
      begin(imageObject);
      out += "<< /Type /XObject /Subtype /Image /Width " +
             std::to_string(image.pixel_width) + " /Height " +
             std::to_string(image.pixel_height) +
             " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode"
             " /Length " + std::to_string(samples.size()) + " >>\nstream\n" +
             samples + "\nendstream\nendobj\n";
    }
  }
  int encryptObject = 0;
  if (encryption != nullptr) {
    encryptObject = 3 + 2 * count;
    begin(encryptObject);
    out += "<< /Filter /Standard /V 1 /R 2 /Length 40 /O <" + Hex(security.o) +
           "> /U <" + Hex(security.u) + "> /P " + std::to_string(security.p) +
           " >>\nendobj\n";
  }

  const size_t xref = out.size();
  const size_t size = offsets.size() + 1;
  out += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    // Each entry must be exactly 20 bytes, since readers find an entry by multiplying: 10 + 1 + 5
    // + 1 + 1 + 2 = 20.
    snprintf(line, sizeof(line), "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R";
  if (encryptObject != 0) {
    out += " /Encrypt " + std::to_string(encryptObject) + " 0 R";
  }
  const std::string id = Hex(kFileId);
  out += " /ID [<" + id + "> <" + id + ">] >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  if (linearizationHeader) {
    // /L, /H offset and length, /E (here: the end of every page), /T.
    const size_t values[] = {out.size(), hintStart, hintEnd - hintStart, xref,
                             xref};
    for (size_t value : values) {
      char field[16];
      snprintf(field, sizeof(field), "%010zu", value);
      // Replaces the first field still unfilled, so the values must follow the order of the fields
      // in the dictionary.
      out.replace(out.find(kField), kField.size(), field);
    }
  }
  return out;
}

std::vector<TestPdfPage> MakeBusyTestPages(int pageCount, int shapesPerPage) {
  std::vector<TestPdfPage> pages;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after few steps, so bits 8 to 23 are used.
    return (seed >> 8) & 0xFFFF;
  };
  for (int p = 0; p < pageCount; ++p) {
    TestPdfPage page;
    page.width = 960;
    page.height = 540;
    for (int s = 0; s < shapesPerPage; ++s) {
      const double x = next() % 900, y = next() % 500;
      const TestPdfColor color{static_cast<uint8_t>(next()),
                               static_cast<uint8_t>(next()),
                               static_cast<uint8_t>(next())};
      // Of every six shapes, number 0 is a triangle at opacity 0.6, number 3 an opaque triangle
      // and the other four opaque rectangles.
      if (s % 3 == 0) {
        TestPdfShape triangle;
        triangle.points = {{x, y}, {x + 40 + next() % 60, y + 10},
                           {x + 10, y + 30 + next() % 40}};
        triangle.color = color;
        triangle.opacity = (s % 6 == 0) ? 0.6 : 1.0;
        page.shapes.push_back(triangle);
      } else {
        page.shapes.push_back(
            MakeRect(x, y, 5 + next() % 80, 5 + next() % 60, color));
      }
    }
    pages.push_back(page);
  }
  return pages;
}

}  // namespace mivo_testing
