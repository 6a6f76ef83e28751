// Writes the model catalogue's names and terms as JSON to the file named by
// its argument, for the open-source notices of the interface build.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "ai/model_catalog.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fennowick-model-terms OUTPUT.json\n";
    return 2;
  }
  auto models = nlohmann::ordered_json::array();
  for (const auto& model : fw::ai::ai_model_catalog_entries()) {
    models.push_back({{"name", std::string(model.name)},
                      {"license", std::string(model.license)},
                      {"url", std::string(model.license_url)},
                      {"notice", std::string(model.notice)},
                      {"source", std::string(model.source_url)}});
  }
  std::ofstream out(argv[1], std::ios::trunc);
  out << models.dump(2) << '\n';
  out.close();
  if (!out) {
    std::cerr << "fennowick-model-terms: cannot write " << argv[1] << '\n';
    return 1;
  }
  return 0;
}
