#pragma once
#include <libxml/tree.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "runtime/layout/Artwork.hpp"
#include "runtime/layout/SvgElement.hpp"

namespace rt {

// Writes the unnamed drawing of a layout as standalone SVG documents, one per artwork piece, each
// with the namespaces and the shared definitions of the whole document and the look of the groups
// around it, for librsvg to read alone (see ArtworkSource).
class ArtworkWriter {
 public:
  // A group's attributes that pass down to what it holds, as they would be written in a <g>.
  struct Wrapper {
    std::string attrs;
    std::string transform;
  };

  // `width` × `height` is the design space.
  ArtworkWriter(xmlDoc* doc, const xmlNode* svgRoot, double width, double height, const svg::Errors& errors);

  // The element's attributes as a <g> passes them on, without those in `skip`. Nodes carry their
  // own opacity and visibility (`dropOwnLook`); frames are shown by their clip, whatever the
  // editor left hidden.
  static std::string passedOn(const xmlNode* e, bool dropOwnLook, const std::set<std::string>* skip = nullptr);

  // A piece drawing `run` (siblings in document order) inside `wrappers`; the transforms of the
  // wrappers from `localFrom` on stay in the piece.
  std::shared_ptr<ArtworkSource> run(const std::vector<xmlNode*>& run, const std::vector<Wrapper>& wrappers, std::size_t localFrom);
  // A piece drawing a named element in its own coordinates: without its transform, its own look
  // and its animations, which its node carries.
  std::shared_ptr<ArtworkSource> element(xmlNode* e, const std::vector<Wrapper>& wrappers);

  // Every piece written so far.
  const std::vector<std::shared_ptr<ArtworkSource>>& pieces() const { return _pieces; }

 private:
  void collectResources(const xmlNode* e);
  std::shared_ptr<ArtworkSource> piece(const std::vector<Wrapper>& wrappers, std::size_t localFrom, const std::string& body,
                                       const xmlNode* first);

  xmlDoc* _doc;
  const svg::Errors& _errors;
  double _width, _height;
  std::string _nsDecls;
  std::string _defs;
  bool _defsHaveStyle = false;
  std::vector<std::shared_ptr<ArtworkSource>> _pieces;
};

}  // namespace rt
