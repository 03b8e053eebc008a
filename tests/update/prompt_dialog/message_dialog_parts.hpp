// What a message dialog shows, read from the widgets GTK built for it: the
// visible labels of its message area, whether a label is bold, and the
// visible buttons of its action row. Shared by the dialog's own tests and
// the GTK module that reports the prompt to the update tests.
#pragma once

#include <gtk/gtk.h>

#include <vector>

namespace orvane::dialog_parts {

inline std::vector<GtkLabel*> visible_labels(GtkMessageDialog* dialog) {
  std::vector<GtkLabel*> out;
  GtkWidget* area = gtk_message_dialog_get_message_area(dialog);
  g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* it = children; it; it = it->next)
    if (GTK_IS_LABEL(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) out.push_back(GTK_LABEL(it->data));
  return out;
}

inline bool label_bold(GtkLabel* label) {
  PangoAttrList* attributes = gtk_label_get_attributes(label);
  if (!attributes) return false;
  g_autoptr(PangoAttrIterator) it = pango_attr_list_get_iterator(attributes);
  auto* weight = reinterpret_cast<PangoAttrInt*>(pango_attr_iterator_get(it, PANGO_ATTR_WEIGHT));
  return weight && weight->value >= PANGO_WEIGHT_BOLD;
}

// The row is found through its OK button, else its Cancel button.
inline std::vector<GtkWidget*> visible_buttons(GtkDialog* dialog) {
  std::vector<GtkWidget*> out;
  GtkWidget* any = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_OK);
  if (!any) any = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_CANCEL);
  if (!any) return out;
  g_autoptr(GList) row = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(any)));
  for (GList* it = row; it; it = it->next)
    if (GTK_IS_BUTTON(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) out.push_back(GTK_WIDGET(it->data));
  return out;
}

}  // namespace orvane::dialog_parts
