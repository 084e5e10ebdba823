// Reads a Qt Designer form resource (.ui) into a TForm. Internal to the stand-in.
//
// The resource holds the form's properties, its components (custom classes
// TPanel, TLabel, TEdit, TButton, TImage, TPageControl, TTabSheet, TListView,
// TOpenDialog, each with its name), their standard properties (geometry, text,
// font, alignment, ...) and the stand-in's own as dynamic properties (Anchors,
// Align, TabOrder, AutoSize, BevelOuter, ...), list view columns as <column>
// entries with text and width, and the OnClick bindings as connections of a
// button's clicked() to a slot that names a published handler of the form.
#pragma once

#include <QString>

#include "vcl/Forms.h"

// Builds `form`'s components from `resource`. Throws Exception for a resource
// that cannot be read, an unknown component class or property, or a connection
// to a handler that `events` does not hold.
void ReadFormResource(TForm* form, const QString& resource, const TPublishedEvents& events);
